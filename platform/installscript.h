#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The script that installs prepared core files of the suite while the
// program is closed: "talupd.bat" on Windows, "talupd.sh" elsewhere.
namespace platform {

// One copy of the script, full paths.
struct ScriptCopy
{
    QString source;
    QString target;
};

// This platform's file for one of the suite's core files, which the update
// names as on Windows ("talmeno.exe", "talbase.dll", "syserr.db" ...).
// Empty when the platform has none: outside Windows the base, error and
// language libraries are built into the program.
QString coreFileName(const QString &windowsName);

// True when that core file is a program (it must stay executable).
bool coreFileIsProgram(const QString &windowsName);

// "talupd.bat" or "talupd.sh", written into the application folder.
QString installScriptName();

// This platform's script: copies each source over its target, registers
// the libraries where that applies, tells that the update is complete and
// deletes itself. appPath ends with a separator.
QByteArray installScript(const QString &appPath, const QList<ScriptCopy> &copies);

// The two flavours, each built on every platform so both can be checked.
QByteArray windowsInstallScript(const QString &appPath, const QList<ScriptCopy> &copies);
QByteArray unixInstallScript(const QString &appPath, const QList<ScriptCopy> &copies);

// Writes this platform's script into appPath, replacing any older one whole;
// returns its full path, or an empty text with why filled on failure.
QString writeInstallScript(const QString &appPath, const QList<ScriptCopy> &copies,
                           QString *why = nullptr);

} // namespace platform
