#include "base/pemfile.h"

#include <QFile>
#include <QFileInfo>

namespace {
// Larger files are no certificate bundle of a site.
constexpr qint64 kMaxPemBytes = 1024 * 1024;
} // namespace

QString pemFileProblem(const QString &path, PemKind kind)
{
    // Asked before anything opens it: opening a named pipe waits for a
    // writer, and a device never ends.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("is not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read (%1)").arg(file.errorString());
    if (file.size() > kMaxPemBytes)
        return QStringLiteral("is not a PEM file (larger than %1 bytes)").arg(kMaxPemBytes);
    const QByteArray text = file.read(kMaxPemBytes);
    if (kind == PemKind::Certificate) {
        if (!text.contains("-----BEGIN CERTIFICATE-----"))
            return QStringLiteral("is not a PEM file holding a certificate");
    } else if (!text.contains("PRIVATE KEY-----")) {
        return QStringLiteral("is not a PEM file holding a private key");
    }
    return {};
}
