#include "update/selfupdate.h"

#include "base/connections.h"
#include "core/auditlog.h"
#include "platform/installscript.h"
#include "platform/processstart.h"
#include "update/expand.h"
#include "update/forms/unpacking.h"
#include "update/ftpget.h"
#include "update/releasegate.h"
#include "update/stagedfile.h"
#include "update/transferlimits.h"
#include "update/updatelog.h"
#include "update/versions.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

namespace {

struct PatchFile
{
    int number; // "v7/syspatch.z0N" -> "syspatch.0N"
    const char *replaces; // the core file, named as on Windows
    bool expanded;
};

constexpr PatchFile kPatchFiles[] = {
    {1, "talmeno.exe", true}, {2, "talbase.dll", true}, {3, "talerror.dll", true},
    {4, "tallng.dll", true},  {5, "syserr.db", true},   {6, "pdfw.exe", false},
    {7, "7zr.exe", false},
};

// The order of the copies when the files come from the shared folder.
constexpr const char *kSharedFolderOrder[] = {
    "talbase.dll", "talerror.dll", "tallng.dll", "talmeno.exe", "syserr.db", "7zr.exe", "pdfw.exe"};

// The number of the patch file that replaces a core file.
int patchNumber(const QString &windowsName)
{
    for (const PatchFile &patch : kPatchFiles) {
        if (windowsName == QLatin1String(patch.replaces))
            return patch.number;
    }
    return 0;
}

QString mainProgramName()
{
    return platform::coreFileName(QStringLiteral("talmeno.exe"));
}

bool hasWindows()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// Writes the script, shows the notice and writes the audit row; false when
// there is no script to offer.
bool announce(const UpdateSource &source, const QList<platform::ScriptCopy> &copies,
              const QString &version)
{
    if (copies.isEmpty()) {
        qCWarning(lcUpdate).noquote()
            << "version" << version << "is available, but none of its files could be prepared";
        return false;
    }
    QString why;
    const QString script = platform::writeInstallScript(source.appPath, copies, &why);
    if (script.isEmpty()) {
        qCWarning(lcUpdate).noquote() << why;
        return false;
    }
    qCInfo(lcUpdate).noquote() << "version" << version << "is ready to install with" << script;
    if (hasWindows()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Mensaje del Sistema"),
                        updateNoticeText(script), QMessageBox::Ok);
        // The start-up's wait form stays on top; the notice must not hide behind it.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    }
    writeAudit(QStringLiteral("Update System Version: ") + version);
    return true;
}

void removeAll(const QStringList &paths)
{
    for (const QString &path : paths)
        QFile::remove(path);
}

} // namespace

QString updateNoticeText(const QString &scriptPath)
{
    return QStringLiteral("Se ha encontrado una actualización maestra del sistema.\n"
                          "Para proceder deberá ejecutar el archivo: ")
        + scriptPath
        + QStringLiteral("\ncomo administrador del equipo y no deberá tener abierto el sistema.");
}

void updsysftp(const UpdateSource &given)
{
    if (given.appPath.isEmpty())
        return;
    FtpConnection ftp(given.ftpServer, given.install);
    if (!ftp.isOpen())
        return;
    TempFile temp;
    if (temp.path().isEmpty())
        return;
    // With a key, the folder's manifest first: a refused one installs nothing.
    const ReleaseGate release(given.install.publicKey, gateFetch(ftp), QLatin1String(DbConn1));
    if (release.refused())
        return;
    UpdateSource source = given;
    source.release = &release;
    const QString versionFile = QStringLiteral("v7/system.ver");
    if (!ftp.get(versionFile, temp.path()))
        return;
    QString why;
    if (!fetchedFileSigned(ftp, source, versionFile, temp.path(), &why)) {
        qCWarning(lcUpdate).noquote() << "system update ignored:" << why;
        return;
    }
    const QString version = readver(temp.path());
    const QString installed = filever(source.runningProgram);
    if (!isNewerVersion(version, installed)) {
        qCDebug(lcUpdate).noquote()
            << "system version" << version << "is not newer than" << installed;
        return;
    }
    qCInfo(lcUpdate).noquote() << "system version" << version << "replaces" << installed;

    // The set is offered whole or not at all: a script that installs some
    // of the new files beside old ones leaves a system of two versions.
    QList<platform::ScriptCopy> copies;
    QStringList prepared;
    std::unique_ptr<frmupdate> form;
    for (const PatchFile &patch : kPatchFiles) {
        if (patch.expanded && !form)
            form = showUnpackingForm();
        if (!patch.expanded)
            form.reset(); // the form stays only while files are expanded
        const QString suffix = QStringLiteral("%1").arg(patch.number, 2, 10, QLatin1Char('0'));
        const QString remote = QStringLiteral("v7/syspatch.z") + suffix;
        const QString local = source.appPath + QStringLiteral("syspatch.") + suffix;
        const QString name = QLatin1String(patch.replaces);
        const bool program = platform::coreFileIsProgram(name);
        const bool ready = ftp.get(remote, temp.path())
            && fetchedFileSigned(ftp, source, remote, temp.path(), &why)
            && (patch.expanded ? expandFile(temp.path(), local, program,
                                            transferLimits(remote, source.install).maxBytes, &why,
                                            repaintNowAndThen(form.get()))
                               : copyStaged(temp.path(), local, program, &why));
        if (!ready) {
            form.reset();
            removeAll(prepared);
            qCWarning(lcUpdate).noquote()
                << "system version" << version << "is not offered:" << remote
                << "was not prepared, and the files prepared before it are removed." << why;
            return;
        }
        prepared << local;
        if (const QString here = platform::coreFileName(name); !here.isEmpty())
            copies << platform::ScriptCopy {local, source.appPath + here};
    }
    form.reset();
    temp.remove();
    if (!announce(source, copies, version))
        removeAll(prepared);
}

void updsysdir(const UpdateSource &source)
{
    if (source.sharedFolder.isEmpty() || source.appPath.isEmpty())
        return;
    // With a key, the folder's manifest first: a refused one installs nothing.
    const std::unique_ptr<ReleaseGate> release = sharedFolderGate(source);
    if (release->refused())
        return;
    const QString fresh = platform::findFileIgnoringCase(source.sharedFolder, mainProgramName());
    if (fresh.isEmpty())
        return;
    // In force, the manifest's signed version counts, and each file is taken
    // only as the copy that matched it.
    const QString version = release->inForce() ? release->manifest().systemVersion : filever(fresh);
    const QString installed = filever(source.appPath + mainProgramName());
    if (!isNewerVersion(version, installed)) {
        qCDebug(lcUpdate).noquote() << "system version" << version << "in" << source.sharedFolder
                                    << "is not newer than" << installed;
        return;
    }
    qCInfo(lcUpdate).noquote() << "system version" << version << "in" << source.sharedFolder
                               << "replaces" << installed;

    // With a key the checked files go whole or not at all, as from the
    // update server; a file the shared folder does not hold is left as it
    // is, unless a manifest is in force: it names the whole set.
    QList<platform::ScriptCopy> copies;
    QStringList kepts;
    for (const char *name : kSharedFolderOrder) {
        const QString here = platform::coreFileName(QLatin1String(name));
        if (here.isEmpty())
            continue;
        const QString from = platform::findFileIgnoringCase(source.sharedFolder, here);
        QString why;
        if (from.isEmpty() && !release->inForce()) {
            qCInfo(lcUpdate).noquote() << here << "is not in" << source.sharedFolder;
            continue;
        }
        // The shared folder may change before an administrator runs the
        // script: it installs a copy kept here, checked once copied.
        const QString kept = source.appPath + QStringLiteral("syspatch.")
            + QStringLiteral("%1").arg(patchNumber(QLatin1String(name)), 2, 10, QLatin1Char('0'));
        const bool checked = !from.isEmpty()
            && copyStaged(from, kept, platform::coreFileIsProgram(QLatin1String(name)), &why)
            && (release->inForce()
                    ? release->accepts(here, kept, &why)
                    : sharedFileSigned(source, kept, &why, from + QStringLiteral(".sig")));
        if (from.isEmpty())
            why = here + QStringLiteral(" is not in the shared folder");
        if (!checked) {
            QFile::remove(kept);
            removeAll(kepts);
            qCWarning(lcUpdate).noquote()
                << "system version" << version << "in" << source.sharedFolder
                << "is not offered:" << here
                << "was not prepared, and the files prepared before it are removed." << why;
            return;
        }
        kepts << kept;
        copies << platform::ScriptCopy {kept, source.appPath + here};
    }
    if (!announce(source, copies, version))
        removeAll(kepts);
}

void updsysftp()
{
    updsysftp(updateSourceFromSession());
}

void updsysdir()
{
    updsysdir(updateSourceFromSession());
}
