#include "platform/installscript.h"

namespace platform {

namespace {

// A word for sh: in single quotes, each quote inside written as '\''.
QByteArray quoted(const QString &text)
{
    QByteArray word = text.toLocal8Bit();
    word.replace('\'', "'\\''");
    return '\'' + word + '\'';
}

} // namespace

QByteArray unixInstallScript(const QString &appPath, const QList<ScriptCopy> &copies)
{
    QByteArray text = "#!/bin/sh\n";
    for (const ScriptCopy &copy : copies)
        text += "cp " + quoted(copy.source) + ' ' + quoted(copy.target) + '\n';
    text += "echo "
        + quoted(QStringLiteral("Actualizacion de Talmeno completada, puede iniciar el sistema."))
        + '\n';
    text += "rm -f " + quoted(appPath + QStringLiteral("talupd.sh")) + '\n';
    return text;
}

} // namespace platform
