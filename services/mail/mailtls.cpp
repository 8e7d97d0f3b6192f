#include "services/mail/mailtls.h"

#include "base/cafile.h"

#include <QSslSocket>

bool mailTlsConfiguration(const QString &caFile, QSslConfiguration *config, QString *error)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> own = readCaFile(caFile, error);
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
