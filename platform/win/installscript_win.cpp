#include "platform/installscript.h"

namespace platform {

namespace {

// A path for cmd.exe: quoted for blanks, "%" doubled so a batch file does not
// take it for a variable.
QByteArray quoted(const QString &path)
{
    // Written the same on every platform, so the slashes are turned here.
    QString text = path;
    text.replace(u'/', u'\\');
    text.replace(u'%', QStringLiteral("%%"));
    return '"' + text.toLocal8Bit() + '"';
}

} // namespace

QByteArray windowsInstallScript(const QString &appPath, const QList<ScriptCopy> &copies)
{
    QList<QByteArray> lines {"echo off"};
    for (const ScriptCopy &copy : copies)
        lines << "copy /y " + quoted(copy.source) + ' ' + quoted(copy.target);
    for (const char *library : {"talbase.dll", "talerror.dll", "tallng.dll"})
        lines << "regsvr32 /s " + quoted(appPath + QLatin1String(library));
    lines << "msg * Actualizacion de Talmeno completada, puede iniciar el sistema.";
    lines << "del /q " + quoted(appPath + QStringLiteral("talupd.bat"));
    // Each line ends with a lone carriage return.
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + '\r';
    return text;
}

} // namespace platform
