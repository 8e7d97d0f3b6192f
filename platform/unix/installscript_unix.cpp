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

// Beside each target while the script copies; never a name the update uses.
constexpr char kTemporarySuffix[] = ".talupd-new";

} // namespace

QByteArray unixInstallScript(const QString &appPath, const QList<ScriptCopy> &copies)
{
    // Every file is first copied beside its target under a temporary name,
    // then each is renamed into place: a rename works under a running
    // program where a copy over it fails ("Text file busy"), and a copy that
    // fails or is interrupted leaves the old files whole, not half of the
    // new set. The copies left by a failed run are removed on the way out,
    // and the script stays, to be run again once the cause is gone.
    QByteArray text = "#!/bin/sh\nset -e\n";
    QByteArray temporaries;
    for (const ScriptCopy &copy : copies)
        temporaries += ' ' + quoted(copy.target + QLatin1String(kTemporarySuffix));
    text += "cleanup() { rm -f" + temporaries + "; }\n";
    text += "trap cleanup EXIT\ntrap 'exit 1' HUP INT TERM\n";
    for (const ScriptCopy &copy : copies) {
        const QByteArray target = quoted(copy.target);
        const QByteArray temporary = quoted(copy.target + QLatin1String(kTemporarySuffix));
        text += "rm -f " + temporary + '\n';
        text += "cp " + quoted(copy.source) + ' ' + temporary + '\n';
        // The new file takes the mode of the one it replaces.
        text += "if [ -e " + target + " ]; then chmod --reference=" + target + ' ' + temporary
            + "; fi\n";
    }
    for (const ScriptCopy &copy : copies)
        text += "mv -f " + quoted(copy.target + QLatin1String(kTemporarySuffix)) + ' '
            + quoted(copy.target) + '\n';
    text += "trap - EXIT\n";
    text += "echo "
        + quoted(QStringLiteral("Actualizacion de Talmeno completada, puede iniciar el sistema."))
        + '\n';
    text += "rm -f " + quoted(appPath + QStringLiteral("talupd.sh")) + '\n';
    return text;
}

} // namespace platform
