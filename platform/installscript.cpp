/*
 * Maps the suite's Windows-named core files to this platform's files and writes the install
 * script. coreFile looks a name up in a fixed table, ignoring case, and coreFileName and
 * coreFileIsProgram read the entry it finds. writeInstallScript names the script with
 * installScriptName, builds it with installScript and saves it through QSaveFile.
 */
#include "platform/installscript.h"

#include <QFileDevice>
#include <QSaveFile>

namespace platform {

namespace {

struct CoreFile
{
    const char *windowsName;
    const char *unixName; // nullptr: built into the program
    // True for the entries that coreFileIsProgram reports as programs.
    bool program;
};

// The suite's core files as the update names them, and what they are here.
constexpr CoreFile kCoreFiles[] = {
    {"talmeno.exe", "talmeno", true},  {"talbase.dll", nullptr, false},
    {"talerror.dll", nullptr, false},  {"tallng.dll", nullptr, false},
    {"syserr.db", "syserr.db", false}, {"pdfw.exe", "pdfw", true},
    {"7zr.exe", "7zr", true},
};

const CoreFile *coreFile(const QString &windowsName)
{
    for (const CoreFile &file : kCoreFiles) {
        // The match ignores case, so "TALMENO.EXE" finds the first entry.
        if (windowsName.compare(QLatin1String(file.windowsName), Qt::CaseInsensitive) == 0)
            return &file;
    }
    return nullptr;
}

} // namespace

QString coreFileName(const QString &windowsName)
{
    const CoreFile *file = coreFile(windowsName);
    if (!file)
        return {};
#ifdef Q_OS_WIN
    return QLatin1String(file->windowsName);
#else
    // Outside Windows a null unixName gives an empty name, as for "talbase.dll".
    return file->unixName ? QLatin1String(file->unixName) : QString();
#endif
}

bool coreFileIsProgram(const QString &windowsName)
{
    const CoreFile *file = coreFile(windowsName);
    return file && file->program;
}

QString installScriptName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("talupd.bat");
#else
    return QStringLiteral("talupd.sh");
#endif
}

QByteArray installScript(const QString &appPath, const QList<ScriptCopy> &copies)
{
#ifdef Q_OS_WIN
    return windowsInstallScript(appPath, copies);
#else
    return unixInstallScript(appPath, copies);
#endif
}

QString writeInstallScript(const QString &appPath, const QList<ScriptCopy> &copies, QString *why)
{
    const QString path = appPath + installScriptName();
    // QSaveFile writes to a temporary file and replaces the path only on commit. A failed open, a
    // short write or a failed permission change therefore leaves any older script as it was.
    QSaveFile file(path);
    const QByteArray text = installScript(appPath, copies);
    // Only its owner may change a script that an administrator will run.
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                               | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                               | QFileDevice::ExeGroup | QFileDevice::ReadOther
                               | QFileDevice::ExeOther)
        && file.commit())
        return path;
    if (why)
        *why = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace platform
