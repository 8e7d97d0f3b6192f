#include "shell/progexec.h"

#include "base/textcodec.h"
#include "core/auditlog.h"
#include "core/errorreport.h"
#include "core/forms/frmwait.h"
#include "core/session.h"
#include "platform/processstart.h"
#include "shell/modulemenu.h"
#include "shell/shelllog.h"

#include <QMessageBox>

namespace {

bool g_starting = false; // a module start, its update included, is under way

ModuleUpdater &moduleUpdater()
{
    static ModuleUpdater updater;
    return updater;
}

} // namespace

void setModuleUpdater(ModuleUpdater updater)
{
    moduleUpdater() = std::move(updater);
}

bool updmodule(const QString &code)
{
    const ModuleUpdater &updater = moduleUpdater();
    return updater ? updater(code) : true;
}

QString moduleExecutable(const QString &folder, const QString &code)
{
    if (moduleFromCode(code) < 0 || folder.isEmpty())
        return {};
    return platform::findFileIgnoringCase(folder,
                                          QStringLiteral("Module") + code + QStringLiteral(".exe"));
}

bool progexec(const QString &code)
{
    // The update waits for its downloads in an event loop, where the tray
    // menu can be chosen again; a second start would update the same files.
    if (g_starting) {
        qCInfo(lcShell) << "module" << code << "chosen while another module starts; ignored";
        return false;
    }
    g_starting = true;
    const struct Done
    {
        ~Done() { g_starting = false; }
    } done;

    frmwait wait;
    wait.show();
    wait.repaint();

    bool failed = false;
    if (!updmodule(code)) {
        qCWarning(lcShell) << "module" << code << "could not be brought up to date";
        failed = true;
    }

    const QString parameter = EncodeText(SysInfo.userid + SysInfo.codcia);
    // The path and the argument go to the process as a list, so blanks in the
    // application folder cannot split the command.
    const QString program = moduleExecutable(SysInfo.AppPath, code);
    if (program.isEmpty()) {
        qCWarning(lcShell).noquote()
            << "module" << code << "has no executable Module" + code + ".exe in" << SysInfo.AppPath;
        failed = true;
    } else {
        QString error;
        if (!platform::startDetached(program, {parameter}, &error)) {
            qCWarning(lcShell).noquote() << "cannot start" << program << ':' << error;
            failed = true;
        }
    }

    if (failed) {
        // The wait form stays on top and would cover the message.
        wait.hide();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Mensaje del Sistema"),
                        QStringLiteral("Modulo no accesible"), QMessageBox::Ok);
        box.exec();
        writeAudit(QStringLiteral("Failed run Module ") + code);
        ErrInfo.ErrMod = QStringLiteral("progexec");
        ErrInfo.ErrPar = code;
        ReportError();
    } else {
        writeAudit(QStringLiteral("Run Module ") + code);
    }
    wait.close();
    return !failed;
}
