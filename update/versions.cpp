#include "update/versions.h"

#include "update/bytereader.h"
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
    return filever(path, {});
}

QString filever(const QString &path, const std::function<void()> &afterRead)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCInfo(lcUpdate).noquote() << "cannot read" << path << ":" << file.errorString();
        return {};
    }
    // Read in pieces, never mapped: a file of the shared folder may shrink
    // while it is read, and touching a mapped page past its new end kills
    // the program.
    ByteReader reader(&file);
    reader.setAfterFileRead(afterRead);
    QString version = peProductVersion(reader);
    if (version.isEmpty() && !reader.failed())
        version = elfProductVersion(reader);
    if (reader.failed()) {
        qCWarning(lcUpdate).noquote()
            << path << "changed while its version was read; its version is taken as unknown";
        return {};
    }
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
