// Administrators' companion of the base library.
#include "base/textcodec.h"
#include "base/tool/checkinstall.h"
#include "base/tool/updatekeys.h"
#include "publish/publisher.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {
// Writes the synopsis of every command to err.
int usage(QTextStream &err)
{
    err << "usage: talbase encode TEXT\n"
           "       talbase decode TEXT\n"
           "       talbase check\n"
           "       talbase keygen DIR\n"
           "       talbase sign SECRETKEY FILE\n"
           "       talbase publish --key SECRETKEY --to ROOT|ftp[s]://user@host:port/ [--version "
           "V]\n"
           "               [--patch FILE.sql ...] [--company-patch FILE.sql ...]\n"
           "               [--module NN=PROGRAM ...]\n"
           "               [--system PROGRAM [--file NAME=PATH ...]] [--expires DAYS] [--dry-run]\n"
           "               [--first-publish] [--record DIR] [--ca-file CAS]\n"
           "       talbase publish --key SECRETKEY --to ROOT|ftps://... --adopt NAME ...\n"
           "       talbase publish --key SECRETKEY --shared --to SHAREDFOLDER\n"
           "               [--module NN=PROGRAM ...] [--system PROGRAM [--file NAME=PATH ...]]\n"
           "               [--expires DAYS] [--dry-run]\n"
           "       talbase verify [--key PUBLIC] [--ca-file CAS] [--shared] "
           "ROOT|ftp[s]://user@host:port/\n";
    // Exit status 2 marks wrong usage, apart from the 1 that decode, keygen and sign return when
    // they fail.
    return 2;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // mid(1) drops the program's own name, so args[0] is the command.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(err);
    const QString command = args.first();
    // Each command matches only with its exact argument count. For example, "talbase encode a b"
    // has three arguments, falls through to usage and exits with 2.
    if (command == u"encode" && args.size() == 2) {
        out << EncodeText(args[1]) << Qt::endl;
        return 0;
    }
    if (command == u"decode" && args.size() == 2) {
        bool ok = false;
        // A text that does not decode writes only the message to err and nothing to out.
        const QString text = DecodeText(args[1], &ok);
        if (!ok) {
            err << "talbase: not an encoded text\n";
            return 1;
        }
        out << text << Qt::endl;
        return 0;
    }
    // The number from checkInstallation becomes the exit status.
    if (command == u"check" && args.size() == 1)
        return checkInstallation(out);
    if (command == u"keygen" && args.size() == 2)
        return keygenCommand(args[1], out, err);
    if (command == u"sign" && args.size() == 3)
        return signCommand(args[1], args[2], out, err);
    // publish and verify need at least one argument. They get the rest without the command name
    // and parse their options themselves.
    if (command == u"publish" && args.size() > 1)
        return publishCommand(args.mid(1), out, err);
    if (command == u"verify" && args.size() > 1)
        return verifyCommand(args.mid(1), out, err);
    // Reached for an unknown command or a wrong argument count.
    return usage(err);
}
