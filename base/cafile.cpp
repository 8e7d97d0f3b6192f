/*
 * Reads a CA bundle and rejects anything that is not a regular file of bounded size before it
 * parses the PEM certificates.
 */
#include "base/cafile.h"

#include <QFile>
#include <QFileInfo>

QList<QSslCertificate> readCaFile(const QString &path, QString *error)
{
    const QFileInfo info(path);
    // A named pipe or a device could hold the reader for ever.
    if (!info.isFile()) {
        *error = info.exists() ? QStringLiteral("%1 is not a regular file").arg(path)
                               : QStringLiteral("%1 does not exist").arg(path);
        return {};
    }
    // A file of exactly kMaxCaFileBytes is accepted; one more byte is refused.
    if (info.size() > kMaxCaFileBytes) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxCaFileBytes);
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return {};
    }
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromData(file.read(kMaxCaFileBytes), QSsl::Pem);
    // Any certificate parsed counts as success, and error is then left as it was.
    if (certificates.isEmpty())
        *error = QStringLiteral("%1 holds no PEM certificate").arg(path);
    return certificates;
}
