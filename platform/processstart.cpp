/*
 * Starts programs detached and finds files in a folder, matching names without regard to case
 * outside Windows.
 */
#include "platform/processstart.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace platform {

bool startDetached(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The program's own folder becomes its working directory.
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

QString findFileIgnoringCase(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    // An exact match is tried first. Only when it fails are the folder's files, hidden ones
    // included, scanned, and the first case-insensitive match wins.
    if (QFileInfo exact(dir.filePath(fileName)); exact.isFile())
        return exact.filePath();
#ifdef Q_OS_WIN
    return {};
#else
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString &entry : entries) {
        if (entry.compare(fileName, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return {};
#endif
}

} // namespace platform
