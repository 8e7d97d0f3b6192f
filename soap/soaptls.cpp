/*
 * Builds the TLS settings for an https call and reads an extra CA file for them.
 * SoapTlsConfiguration first requires a TLS library. It then starts from Qt's default
 * configuration and calls SoapReadCaFile only when a CA file is named. SoapReadCaFile stops at the
 * first problem it finds (missing, not a regular file, unreadable, too long, or holding no
 * certificate) and writes the reason to error. Each successful path turns on peer verification.
 */
#include "soap/soaptls.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>

bool SoapReadCaFile(const QString &path, QList<QSslCertificate> *certificates, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("%1 does not exist").arg(path);
        return false;
    }
    // A named pipe or a device would never end.
    if (!info.isFile()) {
        *error = QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    // Reading one byte past the cap separates a file of exactly kSoapMaxCaFileBytes from a longer
    // one without reading the rest.
    const QByteArray data = file.read(kSoapMaxCaFileBytes + 1);
    if (data.size() > kSoapMaxCaFileBytes) {
        *error = QStringLiteral("%1 is longer than %2 bytes").arg(path).arg(kSoapMaxCaFileBytes);
        return false;
    }
    QList<QSslCertificate> read = QSslCertificate::fromData(data, QSsl::Pem);
    // Entries that did not parse are dropped, so a file holding only broken blocks counts as
    // holding no certificate.
    read.removeIf([](const QSslCertificate &c) { return c.isNull(); });
    if (read.isEmpty()) {
        *error = QStringLiteral("%1 holds no PEM certificate").arg(path);
        return false;
    }
    *certificates = read;
    return true;
}

bool SoapTlsConfiguration(const QString &caFile, QSslConfiguration *configuration, QString *error)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("this system offers no TLS library");
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!caFile.isEmpty()) {
        QList<QSslCertificate> extra;
        if (!SoapReadCaFile(caFile, &extra, error))
            return false;
        // Adding to the default set would switch off the system store, which
        // is only loaded on demand: name it in full.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        tls.setCaCertificates(system + extra);
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    *configuration = tls;
    return true;
}
