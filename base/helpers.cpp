#include "base/helpers.h"

#include "base/baselog.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

QString TempFileName(const QString &unused)
{
    Q_UNUSED(unused)
    // Create the file so that no one else can take the name, then hand it over.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("tal-XXXXXX.tmp")));
    file.setAutoRemove(false);
    if (!file.open()) {
        qCWarning(lcBase) << "cannot create a temporary file in" << QDir::tempPath() << ":"
                          << file.errorString();
        return {};
    }
    return file.fileName();
}

QString SqlDate(const QDateTime &when, int kind)
{
    Q_UNUSED(kind)
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool FileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}
