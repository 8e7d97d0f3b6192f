#pragma once

#include <QByteArray>
#include <QString>

// Detached Ed25519 signatures of update files. A file NAME is published with
// NAME.sig beside it: one line, the Base64 text of the 64-byte signature of
// the file's exact bytes. Keys travel as Base64 text too.
namespace updatesig {

// True when signatureText (Base64, a trailing line break allowed) is a valid
// signature of data by the public key in publicKeyBase64. why says what failed.
bool verifyDetached(const QByteArray &data, const QByteArray &signatureText,
                    const QString &publicKeyBase64, QString *why = nullptr);

// The same for a file and its signature file.
bool verifyFile(const QString &path, const QString &signaturePath, const QString &publicKeyBase64,
                QString *why = nullptr);

// True when text is the Base64 form of a 32-byte public key.
bool isPublicKey(const QString &publicKeyBase64);

struct KeyPair
{
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes
};

// A fresh key pair; empty keys when the crypto library cannot start.
KeyPair generateKeyPair();

// True when secretKey is a whole Ed25519 secret key: 64 bytes whose second
// half is the public key its first half gives.
bool isSecretKey(const QByteArray &secretKey);

// The 64-byte signature of data; empty when secretKey is not a secret key.
QByteArray signDetached(const QByteArray &data, const QByteArray &secretKey);

} // namespace updatesig
