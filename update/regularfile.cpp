/*
 * Opens and reads files only when the path names a regular file, reading no more than a given
 * number of bytes and giving a reason text for every refusal. openAs checks the kind and opens the
 * file. On Unix it opens its own descriptor and inspects it; elsewhere it asks QFileInfo. It
 * returns a Status that the public functions build on: open reduces it to a bool and a missing
 * flag, and read adds a loop that stops one byte past the limit. writable checks what is at a path
 * before a write, without opening it.
 */
#include "update/regularfile.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace regularfile {

namespace {

// Largest piece asked for in one read; the last piece is shortened so the total never passes limit
// + 1.
constexpr qint64 kChunk = 64 * 1024;

// Stores text in why only when the caller passed a place for it, and returns false so a check can
// end with return fail(...).
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

#ifdef Q_OS_UNIX
// Names the kind of a non-regular entry for the refusal messages; a mode that matches none of the
// tests gets the generic wording.
QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}
#endif

Status openAs(QFile &file, const QString &path, QString *why, Links links)
{
#ifdef Q_OS_UNIX
    // Non-blocking, so a FIFO is opened at once and then refused, and
    // without following a last link, so the kind seen is the name's own.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::Refuse)
        flags |= O_NOFOLLOW;
    const QByteArray native = QFile::encodeName(path);
    // The descriptor is opened first and then inspected with fstat, so the kind checked is that of
    // the very file later read, not of a name looked at separately.
    const int fd = ::open(native.constData(), flags);
    if (fd < 0) {
        const int error = errno;
        struct stat info;
        // With O_NOFOLLOW a final symbolic link makes open fail with ELOOP; lstat then names it as
        // a link, so the caller gets NotRegular rather than Failed.
        if (error == ELOOP && ::lstat(native.constData(), &info) == 0) {
            fail(why,
                 QStringLiteral("%1 is %2; only regular files are read")
                     .arg(path, kindOf(info.st_mode)));
            return Status::NotRegular;
        }
        fail(why,
             QStringLiteral("cannot read %1: %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        // Only a name that does not exist counts as Missing; permission and other errors are
        // Failed.
        return error == ENOENT ? Status::Missing : Status::Failed;
    }
    struct stat info;
    // A FIFO or a device, opened without blocking, is refused here before any byte is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const QString kind = kindOf(info.st_mode);
        ::close(fd);
        fail(why, QStringLiteral("%1 is %2; only regular files are read").arg(path, kind));
        return Status::NotRegular;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    // With AutoCloseHandle the QFile closes the descriptor once it holds it; when open fails the
    // descriptor is closed here instead.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(why, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return Status::Failed;
    }
    return Status::Read;
#else
    const QFileInfo info(path);
    // QFileInfo reports a dangling link as not existing yet as a link, so it goes on to be refused
    // as not regular rather than reported missing.
    if (!info.exists() && !info.isSymLink()) {
        fail(why, QStringLiteral("cannot read %1: no such file").arg(path));
        return Status::Missing;
    }
    // Without a descriptor the kind is judged on the name before opening; isFile is false for a
    // FIFO or a device, so neither is opened.
    if ((links == Links::Refuse && info.isSymLink()) || !info.isFile()) {
        fail(why,
             QStringLiteral("%1 is not a regular file; only regular files are read").arg(path));
        return Status::NotRegular;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(why, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return Status::Failed;
    }
    return Status::Read;
#endif
}

} // namespace

bool open(QFile &file, const QString &path, QString *why, Links links, bool *missing)
{
    const Status status = openAs(file, path, why, links);
    if (missing)
        *missing = status == Status::Missing;
    return status == Status::Read;
}

// Example: limit 100 and a 150-byte file; the first read asks for 101 bytes, data.size() becomes
// 101, the loop ends, and TooLarge is returned with the data cleared.
Result read(const QString &path, qint64 limit, Links links)
{
    Result result;
    QFile file;
    result.status = openAs(file, path, &result.why, links);
    if (result.status != Status::Read)
        return result;
    // Status stays Failed until the loop ends cleanly, so a read error returns Failed with
    // whatever was read discarded.
    result.status = Status::Failed;
    // The size the file claims is not trusted: the reads stop one byte past
    // the limit, whatever it says.
    while (result.data.size() <= limit) {
        const qint64 want = qMin(kChunk, limit + 1 - result.data.size());
        const QByteArray piece = file.read(want);
        // An empty piece with no error is end of file; an empty regular file gives Read with empty
        // data.
        if (piece.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                result.why = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
                result.data.clear();
                return result;
            }
            break;
        }
        result.data += piece;
    }
    if (result.data.size() > limit) {
        result.status = Status::TooLarge;
        result.data.clear();
        result.why = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit);
        return result;
    }
    result.status = Status::Read;
    return result;
}

// Uses lstat rather than stat, so a link at path is refused even when it points at a regular file.
bool writable(const QString &path, QString *why)
{
#ifdef Q_OS_UNIX
    struct stat info;
    // A path where nothing exists is writable; any other lstat failure is refused with the
    // system's reason.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT
            || fail(why,
                    QStringLiteral("cannot look at %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(info.st_mode))
        return fail(why,
                    QStringLiteral("%1 is %2; only regular files are written")
                        .arg(path, kindOf(info.st_mode)));
    return true;
#else
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    // On other systems any link is refused, following the same rule as the Unix branch.
    if (info.isSymLink() || !info.isFile())
        return fail(
            why,
            QStringLiteral("%1 is not a regular file; only regular files are written").arg(path));
    return true;
#endif
}

} // namespace regularfile
