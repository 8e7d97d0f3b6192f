#include "platform/processinfo.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Neither file is ever near this size; a read of /proc ends on its own.
    return file.read(64 * 1024);
}

// The boot time in seconds since the epoch, from /proc/stat.
qint64 bootSeconds()
{
    const QByteArray stat = readSmallFile(QStringLiteral("/proc/stat"));
    for (const QByteArray &line : stat.split('\n')) {
        if (line.startsWith("btime "))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

ProcessStart processStart(qint64 pid)
{
    ProcessStart result;
    struct stat info;
    if (pid <= 0 || ::stat("/proc/self/stat", &info) != 0)
        return result; // no /proc: cannot tell
    const QString folder = QStringLiteral("/proc/%1").arg(pid);
    if (::stat(folder.toLocal8Bit().constData(), &info) != 0) {
        if (errno == ENOENT)
            result.state = ProcessStart::Gone;
        return result;
    }
    // "pid (comm) state ppid ... starttime(22) ...": comm may hold blanks
    // and parentheses, so the fields are counted from its last ")".
    const QByteArray stat = readSmallFile(folder + QStringLiteral("/stat"));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return result;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 20)
        return result;
    if (fields[0] == "Z" || fields[0] == "X") {
        result.state = ProcessStart::Gone;
        return result;
    }
    bool ok = false;
    const qint64 ticks = fields[19].toLongLong(&ok);
    const long perSecond = sysconf(_SC_CLK_TCK);
    const qint64 boot = bootSeconds();
    if (!ok || perSecond <= 0 || boot <= 0)
        return result;
    result.state = ProcessStart::Running;
    result.startMs = boot * 1000 + ticks * 1000 / perSecond;
    return result;
}

} // namespace platform
