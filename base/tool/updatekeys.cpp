/*
 * Implements the keygen and sign commands. Both store their output through writeText, which writes
 * via QSaveFile with the permission bits given. keygen makes a fresh key pair, writes the secret
 * key and then the public key as Base64 lines, and prints the public key text for [Update]
 * PublicKey. sign decodes the Base64 secret key, signs the whole file and writes FILE.sig. Every
 * failure writes one message to err and returns 1.
 */
#include "base/tool/updatekeys.h"

#include "base/signature.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

bool writeText(const QString &path, const QByteArray &text, QFileDevice::Permissions permissions,
               QTextStream &err)
{
    // QSaveFile writes to a temporary file, and only commit() puts it at path, so a failed step
    // leaves any earlier file as it was.
    QSaveFile file(path);
    // Set the mode before the first byte goes in, so the secret is never readable by others.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions)
        || file.write(text) != text.size() || !file.commit()) {
        err << "talbase: cannot write " << path << ": " << file.errorString() << '\n';
        return false;
    }
    return true;
}

} // namespace

int keygenCommand(const QString &dir, QTextStream &out, QTextStream &err)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir)) {
        err << "talbase: cannot create the folder " << dir << '\n';
        return 1;
    }
    const QString secretPath = QDir(dir).filePath(QStringLiteral("update.key"));
    const QString publicPath = QDir(dir).filePath(QStringLiteral("update.pub"));
    // Only update.key blocks. An update.pub without it is replaced.
    if (QFile::exists(secretPath)) {
        err << "talbase: " << secretPath << " exists already; not replacing a signing key\n";
        return 1;
    }
    const updatesig::KeyPair pair = updatesig::generateKeyPair();
    // An empty secret key is taken to mean the crypto library failed.
    if (pair.secretKey.isEmpty()) {
        err << "talbase: the crypto library did not start\n";
        return 1;
    }
    if (!writeText(secretPath, pair.secretKey.toBase64() + '\n',
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner, err))
        return 1;
    if (!writeText(publicPath, pair.publicKey.toBase64() + '\n',
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                       | QFileDevice::ReadOther,
                   err))
        return 1;
    out << "secret key: " << secretPath << " (keep it away from the installations)\n"
        << "public key: " << publicPath << '\n'
        << "[Update] PublicKey=" << pair.publicKey.toBase64() << '\n';
    return 0;
}

int signCommand(const QString &secretKeyPath, const QString &file, QTextStream &out,
                QTextStream &err)
{
    QFile keyFile(secretKeyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        err << "talbase: cannot read " << secretKeyPath << ": " << keyFile.errorString() << '\n';
        return 1;
    }
    // trimmed() drops the newline that keygen writes. With AbortOnBase64DecodingErrors, bad text
    // gives a result that tests false.
    const auto secret = QByteArray::fromBase64Encoding(keyFile.readAll().trimmed(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        err << "talbase: cannot read " << file << ": " << input.errorString() << '\n';
        return 1;
    }
    // A key that does not decode and a failed signing both leave the signature empty and lead to
    // the same message. FILE is opened before this, so an unreadable FILE is reported first.
    const QByteArray signature =
        secret ? updatesig::signDetached(input.readAll(), *secret) : QByteArray();
    if (signature.isEmpty()) {
        err << "talbase: " << secretKeyPath << " does not hold a secret key\n";
        return 1;
    }
    // The signature goes beside the file, for example patch.sql to patch.sql.sig, which replaces
    // an existing one.
    const QString sigPath = file + QStringLiteral(".sig");
    if (!writeText(sigPath, signature.toBase64() + '\n',
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                       | QFileDevice::ReadOther,
                   err))
        return 1;
    out << sigPath << '\n';
    return 0;
}
