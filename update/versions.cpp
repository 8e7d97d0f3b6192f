#include "update/versions.h"

#include "update/elfversion.h"
#include "update/peversion.h"
#include "update/updatelog.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The first nine characters of a ".ver" file carry the version, blank-padded.
constexpr qint64 kVersionFileChars = 9;

} // namespace

QString filever(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcUpdate).noquote() << "cannot read" << path << ":" << file.errorString();
        return {};
    }
    // Mapped, not read: executables can be large and only a few pages are looked at.
    const qint64 size = file.size();
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    if (!data)
        return {};
    const QByteArrayView image(reinterpret_cast<const char *>(data), size);
    QString version = peProductVersion(image);
    if (version.isEmpty())
        version = elfProductVersion(image);
    file.unmap(const_cast<uchar *>(data));
    if (version.isEmpty())
        qCDebug(lcUpdate).noquote() << "no version data in" << path;
    return version;
}

QString readver(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcUpdate).noquote() << "cannot read" << path << ":" << file.errorString();
        return {};
    }
    return QString::fromLatin1(file.read(kVersionFileChars)).trimmed();
}

int compareVersions(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

bool isNewerVersion(const QString &candidate, const QString &installed)
{
    return compareVersions(candidate, installed) > 0;
}
