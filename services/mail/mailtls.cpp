/*
 * Builds a TLS configuration from the default one: system CAs plus any from caFile, peer
 * verification on, and only secure protocols.
 */
#include "services/mail/mailtls.h"

#include "base/cafile.h"

#include <QSslSocket>

bool mailTlsConfiguration(const QString &caFile, QSslConfiguration *config, QString *error)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Read from disk once: every mail would read the whole store again.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> authorities = system;
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> own = readCaFile(caFile, error);
        // An empty list from readCaFile, including a file holding no certificates, ends with
        // false.
        if (own.isEmpty())
            return false;
        authorities += own;
    }
    tls.setCaCertificates(authorities);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    *config = tls;
    return true;
}
