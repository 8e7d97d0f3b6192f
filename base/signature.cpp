/*
 * Signs and verifies update files with libsodium's detached Ed25519 signatures, keys and
 * signatures travelling as strict Base64 text. Every entry point first makes sure the library
 * started (cryptoReady). verifyFile reads both files and hands their bytes to verifyDetached,
 * which decodes and size-checks the key and signature before verifying. generateKeyPair,
 * isSecretKey and signDetached serve the signing side.
 */
#include "base/signature.h"

#include "base/baselog.h"

#include <QFile>

#include <sodium.h>

namespace updatesig {

namespace {

bool cryptoReady()
{
    // sodium_init is safe to call repeatedly; it fails only without a random source.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray strictBase64(QByteArray text)
{
    text = text.trimmed();
    // Any character outside the Base64 alphabet aborts decoding and gives an empty array, which
    // then fails every size check.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

bool isPublicKey(const QString &publicKeyBase64)
{
    // Characters outside Latin-1 become '?', which is not Base64, so such text is refused.
    return strictBase64(publicKeyBase64.toLatin1()).size() == crypto_sign_PUBLICKEYBYTES;
}

bool verifyDetached(const QByteArray &data, const QByteArray &signatureText,
                    const QString &publicKeyBase64, QString *why)
{
    if (!cryptoReady())
        return fail(why, QStringLiteral("the crypto library did not start"));
    const QByteArray key = strictBase64(publicKeyBase64.toLatin1());
    if (key.size() != crypto_sign_PUBLICKEYBYTES)
        return fail(why, QStringLiteral("the public key is not the Base64 text of 32 bytes"));
    // One line only: a second line would be bytes nobody checked.
    QByteArray line = signatureText;
    // Only one trailing line feed and then one carriage return are dropped: a CRLF ending passes,
    // while two line feeds leave one behind and fail the check below.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.contains('\n') || line.contains('\r'))
        return fail(why, QStringLiteral("the signature file holds more than one line"));
    const QByteArray signature = strictBase64(line);
    // 64 bytes are 88 Base64 characters, padding included.
    if (signature.size() != crypto_sign_BYTES)
        return fail(why, QStringLiteral("the signature is not the Base64 text of 64 bytes"));
    // libsodium returns 0 only when the signature matches data under this key.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                    reinterpret_cast<const unsigned char *>(data.constData()),
                                    quint64(data.size()),
                                    reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        return fail(why, QStringLiteral("the signature does not match the file"));
    return true;
}

bool verifyFile(const QString &path, const QString &signaturePath, const QString &publicKeyBase64,
                QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QFile signature(signaturePath);
    if (!signature.open(QIODevice::ReadOnly))
        return fail(why,
                    QStringLiteral("cannot read the signature %1: %2")
                        .arg(signaturePath, signature.errorString()));
    // A signature line is about 90 bytes; anything much longer is not one.
    const QByteArray signatureText = signature.read(1024);
    if (!signature.atEnd())
        return fail(why, QStringLiteral("the signature file is too long"));
    QString reason;
    // The whole data file is read into memory for the check.
    if (verifyDetached(file.readAll(), signatureText, publicKeyBase64, &reason))
        return true;
    // Only a failed verification is logged; a file that cannot be opened just returns its reason.
    qCWarning(lcBase).noquote() << "signature check failed for" << path << ":" << reason;
    return fail(why, reason);
}

KeyPair generateKeyPair()
{
    KeyPair pair;
    if (!cryptoReady())
        return pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

bool isSecretKey(const QByteArray &secretKey)
{
    if (!cryptoReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return false;
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char rebuilt[crypto_sign_SECRETKEYBYTES];
    // The first half of a libsodium secret key is its seed; rebuilding the pair from it and
    // comparing all 64 bytes shows whether the second half matches.
    crypto_sign_ed25519_sk_to_seed(seed,
                                   reinterpret_cast<const unsigned char *>(secretKey.constData()));
    crypto_sign_seed_keypair(publicKey, rebuilt, seed);
    // sodium_memcmp compares in constant time; the seed and the rebuilt key are wiped before
    // returning.
    const bool same = sodium_memcmp(rebuilt, secretKey.constData(), sizeof rebuilt) == 0;
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(rebuilt, sizeof rebuilt);
    return same;
}

QByteArray signDetached(const QByteArray &data, const QByteArray &secretKey)
{
    if (!cryptoReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // The length out-parameter is null because the signature always has crypto_sign_BYTES.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         quint64(data.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return signature;
}

} // namespace updatesig
