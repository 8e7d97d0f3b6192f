/*
 * Gives publish and verify one way to read, write, list and lock an update folder, whether it lies
 * on a local or mounted path or behind an FTP account. openReleaseFolder picks the kind from the
 * root's scheme and checks the URL, password and CA file before any connection object is made;
 * openSharedFolder always gives a local one whose files lie at its top. Both kinds write under a
 * temporary dotted name and then rename into place, and list and leftovers split a folder's names
 * by isTemporaryName. The lock is a lock file on this machine, plus for FTP a folder made on the
 * server with the holder's host, process and start time written in it; the returned object holds
 * it until it is destroyed.
 */
#include "publish/releasefolder.h"

#include "base/textcodec.h"
#include "update/ftpget.h"
#include "update/regularfile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QUrl>

#include <filesystem>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Stores text in why only when the caller passed somewhere to put it, and always returns false, so
// a failing path can end with return fail(...) or call it and then return null.
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// Files of an update folder are a few MiB; a listing a few KiB.
constexpr qint64 kReadLimit = 512 * 1024 * 1024;
// A publish that has not given its lock back after this long has ended
// without doing so; a live one is done far sooner.
constexpr int kLockAbandonedMinutes = 30;
// The lock's name in the root folder, or at the top of the FTP account; it starts with a dot and
// contains ".publish-", so isTemporaryName is true for it, and local listings skip it by name so
// leftovers never offers it for removal.
const QString kLockName = QStringLiteral(".talbase.publish-lock");

// For dbcab.db and process 4242 this gives ".dbcab.db.publish-4242": each process writing a file
// has its own temporary name, and isTemporaryName recognises it.
QString temporaryName(const QString &name)
{
    return QStringLiteral(".%1.publish-%2").arg(name).arg(QCoreApplication::applicationPid());
}

// Gives e.g. "process 4242 on ws1"; a holder whose host is not known is shown as "?".
QString describeHolder(qint64 pid, const QString &host)
{
    return QStringLiteral("process %1 on %2")
        .arg(pid)
        .arg(host.isEmpty() ? QStringLiteral("?") : host);
}

// std::filesystem wants the system's own path form: wide characters on Windows, elsewhere the
// bytes QFile::encodeName gives for the local file-name encoding.
std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// The bytes on the disk, not only handed to the system, before the rename
// makes them the file readers take.
bool toDisk(QFile &file)
{
#ifdef Q_OS_UNIX
    // fsync on the open descriptor; on systems without it nothing more is done and success is
    // reported.
    return ::fsync(file.handle()) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

// Holds the QLockFile for as long as the lock object lives; QLockFile gives up a lock it holds
// when it is destroyed.
class LocalLock : public PublishLock
{
public:
    explicit LocalLock(const QString &path)
        : m_file(path)
    {
    }
    QLockFile m_file;
};

// A lock file: a holder that was killed on this machine is recognised at
// once, one on another machine after kLockAbandonedMinutes.
std::unique_ptr<LocalLock> takeLocalLock(const QString &path, const QString &shown, QString *why)
{
    auto lock = std::make_unique<LocalLock>(path);
    // 30 minutes as milliseconds (30 * 60 * 1000): after that QLockFile may take over a lock whose
    // holder it cannot check.
    lock->m_file.setStaleLockTime(kLockAbandonedMinutes * 60 * 1000);
    // One attempt with no waiting, so a held lock is reported at once rather than waited out.
    if (lock->m_file.tryLock(0))
        return lock;
    qint64 pid = 0;
    QString host;
    QString application;
    // Any error other than a held lock, such as a folder that cannot be written, is reported with
    // the path alone; a held lock is described by the holder its file names, when that can be
    // read.
    if (lock->m_file.error() != QLockFile::LockFailedError)
        fail(why, QStringLiteral("cannot take the publish lock %1").arg(path));
    else if (lock->m_file.getLockInfo(&pid, &host, &application))
        fail(why,
             QStringLiteral("another publish (%1) is writing %2; try again when it has ended")
                 .arg(describeHolder(pid, host), shown));
    else // the lock of a publish over FTP to the folder this one is
        fail(why,
             QStringLiteral("another publish holds %1; try again when it has ended, or "
                            "remove it if none is running")
                 .arg(path));
    return nullptr;
}

class LocalFolder : public ReleaseFolder
{
public:
    // dir is where the files lie (root/v7, or the root itself for a shared folder); root is where
    // the lock file goes.
    LocalFolder(const QString &dir, const QString &root)
        : m_dir(dir)
        , m_root(root)
    {
    }

    bool list(QStringList *names, QString *why) override { return names_(names, false, why); }
    bool leftovers(QStringList *names, QString *why) override { return names_(names, true, why); }

    // A missing file gives true with exists false and empty data; any status short of a full read
    // gives false with its reason; reads are capped at kReadLimit (512 MiB).
    bool read(const QString &name, QByteArray *data, bool *exists, QString *why) override
    {
        regularfile::Result read = regularfile::read(path(name), kReadLimit);
        *exists = read.status != regularfile::Status::Missing;
        data->clear();
        if (!*exists)
            return true;
        if (read.status != regularfile::Status::Read)
            return fail(why, read.why);
        *data = std::move(read.data);
        return true;
    }

    bool write(const QString &name, const QByteArray &data, QString *why) override
    {
        if (!QDir().mkpath(m_dir))
            return fail(why, QStringLiteral("cannot create the folder %1").arg(m_dir));
        // Never through a link to its target.
        if (!regularfile::writable(path(name), why))
            return false;
        // Beside the target under a name readers and publish skip, made
        // anew (a link planted under that name is not followed), on disk
        // before the rename puts it in place.
        const QString temporary = path(temporaryName(name));
        // Clears what an earlier process with the same id may have left, since the NewOnly open
        // below fails on any existing entry.
        QFile::remove(temporary);
        QFile file(temporary);
        // Each step must succeed in order: created anew, every byte written, flushed out of Qt's
        // buffer, then synced to disk.
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            && file.write(data) == data.size() && file.flush() && toDisk(file);
        // The reason is taken before close, so a failed open or write keeps its own message.
        const QString error = file.errorString();
        file.close();
        std::error_code code;
        if (written) {
            // Owner read and write, group and others read only, so other accounts can read the
            // file once it is in place.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                | QFileDevice::ReadGroup | QFileDevice::ReadOther);
            // rename replaces an existing target in one step, so a reader sees either the old file
            // or the new one, never a partial write.
            std::filesystem::rename(nativePath(temporary), nativePath(path(name)), code);
            if (!code)
                return true;
        }
        // Reached when writing or renaming failed: the temporary is removed, and the message gives
        // the rename's error if the bytes were written, otherwise the file's.
        QFile::remove(temporary);
        return fail(why,
                    QStringLiteral("cannot write %1: %2")
                        .arg(path(name), written ? QString::fromStdString(code.message()) : error));
    }

    bool remove(const QString &name, QString *why) override
    {
        QFile file(path(name));
        // A file already gone counts as removed, so removing twice, or removing a name never
        // written, succeeds.
        if (file.remove() || !file.exists())
            return true;
        return fail(why,
                    QStringLiteral("cannot remove %1: %2").arg(path(name), file.errorString()));
    }

    std::unique_ptr<PublishLock> lock(QString *why) override
    {
        // For a release folder the lock lies in the root, not in v7; for a shared folder the two
        // are one folder.
        return takeLocalLock(m_root + u'/' + kLockName, m_root, why);
    }

    QString where(const QString &name) const override { return path(name); }
    QString identity() const override
    {
        // The canonical path makes different spellings of one folder (relative, through links) one
        // identity, so one publish record serves them all.
        return QStringLiteral("file:") + QFileInfo(m_root).canonicalFilePath();
    }

private:
    bool names_(QStringList *names, bool temporary, QString *why)
    {
        QDir dir(m_dir);
        names->clear();
        // A missing folder lists as empty, so a first publish to a new root starts with nothing.
        if (!dir.exists())
            return true;
        // Links and special files too, so each is refused by its name: a
        // publish that skipped them would leave what workstations may read.
        const QFileInfoList all = dir.entryInfoList(
            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        QStringList refused;
        for (const QFileInfo &entry : all) {
            // Temporary names go only to leftovers and the rest only to list; the lock goes to
            // neither.
            if (entry.fileName() == kLockName || isTemporaryName(entry.fileName()) != temporary)
                continue;
            // Real folders are skipped; a link to a folder is kept so that it is checked below and
            // refused.
            if (entry.isDir() && !entry.isSymLink())
                continue;
            QString notRegular;
            // A leftover is removed whatever it is; nothing else but a regular file is taken.
            if (!temporary && !regularfile::writable(entry.filePath(), &notRegular))
                refused << notRegular;
            else
                *names << entry.fileName();
        }
        // Every refused entry is named at once, one per line; names still holds the accepted ones.
        if (!refused.isEmpty())
            return fail(why, refused.join(QStringLiteral("\n")));
        return true;
    }
    QString path(const QString &name) const { return m_dir + u'/' + name; }
    QString m_dir;
    QString m_root; // the folder given, where the lock lies
};

class FtpLock : public PublishLock
{
public:
    // Keeps this machine's own lock alongside the server's one, for the lifetime of the lock
    // object.
    FtpLock(FtpConnection &ftp, std::unique_ptr<LocalLock> here)
        : m_ftp(ftp)
        , m_here(std::move(here))
    {
    }
    ~FtpLock() override
    {
        // The body runs before m_here is destroyed, so the server folder is removed while the
        // local lock is still held; a failure is only warned about, as a destructor cannot report
        // it.
        if (!m_ftp.command({QStringLiteral("*DELE ") + kLockName + QStringLiteral("/owner"),
                            QStringLiteral("RMD ") + kLockName}))
            qWarning().noquote() << "talbase: the publish lock" << kLockName
                                 << "could not be removed:" << m_ftp.lastError();
    }

private:
    FtpConnection &m_ftp;
    std::unique_ptr<LocalLock> m_here;
};

class FtpFolder : public ReleaseFolder
{
public:
    // server is the "host:port" form openReleaseFolder builds; install carries the account for the
    // connection.
    FtpFolder(const QUrl &url, const QString &server, const InstallationData &install)
        : m_url(url)
        , m_ftp(server, install)
    {
    }

    bool list(QStringList *names, QString *why) override { return names_(names, false, why); }
    bool leftovers(QStringList *names, QString *why) override { return names_(names, true, why); }

    bool read(const QString &name, QByteArray *data, bool *exists, QString *why) override
    {
        // Paths on the server are relative to the account's folder, with the release files under
        // v7/.
        if (m_ftp.read(QStringLiteral("v7/") + name, data, exists))
            return true;
        return fail(why, QStringLiteral("cannot read %1: %2").arg(where(name), m_ftp.lastError()));
    }

    bool write(const QString &name, const QByteArray &data, QString *why) override
    {
        // MKD v7 is sent once per folder object, before its first write, and its result is not
        // checked; whether the write goes ahead is decided by the upload below.
        if (!m_folderMade) {
            m_ftp.command({QStringLiteral("*MKD v7")});
            m_folderMade = true;
        }
        // STOR under a name no reader asks for, then RNFR/RNTO into place.
        const QString temporary = QStringLiteral("v7/") + temporaryName(name);
        // put is given the RNFR/RNTO pair to send after the upload; a false return from either
        // part is handled below.
        if (m_ftp.put(temporary, data,
                      {QStringLiteral("RNFR ") + temporary, QStringLiteral("RNTO v7/") + name}))
            return true;
        // The error is taken before the cleanup DELE is sent, so the message reports the upload's
        // failure.
        const QString error = m_ftp.lastError();
        // A failed upload or rename leaves the upload behind: remove it.
        m_ftp.command({QStringLiteral("*DELE ") + temporary});
        return fail(why, QStringLiteral("cannot write %1: %2").arg(where(name), error));
    }

    bool remove(const QString &name, QString *why) override
    {
        if (m_ftp.command({QStringLiteral("DELE v7/") + name}))
            return true;
        return fail(why,
                    QStringLiteral("cannot remove %1: %2").arg(where(name), m_ftp.lastError()));
    }

    // A folder made on the server (MKD either makes it or fails), with the
    // holder named in it; and a lock file on this machine, so that one of
    // its publishes that was killed is recognised at once.
    std::unique_ptr<PublishLock> lock(QString *why) override
    {
        // A short name for this server account: the first 16 hex characters of the SHA-256 of
        // identity(), so every publish from this machine to the same account uses the same lock
        // file in the temp folder.
        const QByteArray id =
            QCryptographicHash::hash(identity().toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(16);
        std::unique_ptr<LocalLock> here = takeLocalLock(
            QDir::temp().filePath(QStringLiteral("talbase-publish-") + QString::fromLatin1(id)
                                  + QStringLiteral(".lock")),
            where(QString()), why);
        // A publish from this machine already holds it, and why names that process.
        if (!here)
            return nullptr;
        const QString host = QSysInfo::machineHostName();
        // At most two tries; the second follows only after an ended holder's lock folder was
        // removed. MKD fails while the folder exists, so only one publish can create it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_ftp.command({QStringLiteral("MKD ") + kLockName})) {
                // The owner file's lines are host, process id and start time in seconds since the
                // epoch, read back in that order below.
                const QByteArray owner = QStringLiteral("%1\n%2\n%3\n")
                                             .arg(host)
                                             .arg(QCoreApplication::applicationPid())
                                             .arg(QDateTime::currentSecsSinceEpoch())
                                             .toUtf8();
                // Made before the owner file is written, so returning null on a failed write
                // destroys it, and its destructor takes the new server folder down again.
                auto lock = std::make_unique<FtpLock>(m_ftp, std::move(here));
                if (!m_ftp.put(kLockName + QStringLiteral("/owner"), owner)) {
                    fail(why,
                         QStringLiteral("cannot write the publish lock on %1: %2")
                             .arg(where(QString()), m_ftp.lastError()));
                    return nullptr;
                }
                return lock;
            }
            QByteArray owner;
            bool exists = false;
            if (!m_ftp.read(kLockName + QStringLiteral("/owner"), &owner, &exists)) {
                fail(why,
                     QStringLiteral("cannot take the publish lock on %1: %2")
                         .arg(where(QString()), m_ftp.lastError()));
                return nullptr;
            }
            if (!exists) {
                // Not named (yet), or the lock file of a publish writing the
                // folder directly.
                fail(why,
                     QStringLiteral("another publish holds %1 in %2; try again when it has "
                                    "ended, or remove it if none is running")
                         .arg(kLockName, where(QString())));
                return nullptr;
            }
            // Missing fields read as empty text and 0, so an owner file cut short has a start time
            // of 0 and is taken as long ended.
            const QStringList fields = QString::fromUtf8(owner).split(u'\n');
            const QString holderHost = fields.value(0);
            const qint64 pid = fields.value(1).toLongLong();
            const qint64 since = fields.value(2).toLongLong();
            // This machine's lock is ours: a holder here has ended.
            const bool ended = holderHost == host
                || QDateTime::currentSecsSinceEpoch() - since > kLockAbandonedMinutes * 60;
            // A holder on another host that started 2000 s ago counts as ended (2000 > 30 * 60 =
            // 1800); one that started 600 s ago is reported with its start time.
            if (!ended) {
                fail(why,
                     QStringLiteral("another publish (%1, since %2) is writing %3; try "
                                    "again when it has ended")
                         .arg(describeHolder(pid, holderHost),
                              QDateTime::fromSecsSinceEpoch(since).toString(Qt::ISODate),
                              where(QString())));
                return nullptr;
            }
            // Removes the ended holder's owner file and folder, then the loop tries MKD again.
            m_ftp.command({QStringLiteral("*DELE ") + kLockName + QStringLiteral("/owner"),
                           QStringLiteral("*RMD ") + kLockName});
        }
        // Reached when MKD failed on the second try as well.
        fail(why,
             QStringLiteral("cannot take the publish lock %1 on %2: %3")
                 .arg(kLockName, where(QString()), m_ftp.lastError()));
        return nullptr;
    }

    // Shown as the account's URL with path /v7/NAME and no password; an empty name gives the v7
    // folder itself.
    QString where(const QString &name) const override
    {
        QUrl shown = m_url;
        shown.setPath(QStringLiteral("/v7/") + name);
        return shown.toString(QUrl::RemovePassword);
    }
    QString identity() const override
    {
        // User, lowercased host and port (the default when the URL gives none), so spellings that
        // differ only in the host's case or an omitted default port give one identity.
        return QStringLiteral("ftp://%1@%2:%3/")
            .arg(m_url.userName(), m_url.host().toLower())
            .arg(m_url.port(kFtpDefaultPort));
    }

private:
    bool names_(QStringList *names, bool temporary, QString *why)
    {
        QStringList all;
        bool exists = false;
        names->clear();
        // Names are split only by isTemporaryName; the server's lock folder lies beside v7, not in
        // it, so it never shows here.
        if (!m_ftp.list(QStringLiteral("v7/"), &all, &exists))
            return fail(why,
                        QStringLiteral("cannot list %1: %2").arg(where({}), m_ftp.lastError()));
        for (const QString &name : std::as_const(all)) {
            if (isTemporaryName(name) == temporary)
                *names << name;
        }
        return true;
    }

    QUrl m_url;
    FtpConnection m_ftp;
    bool m_folderMade = false;
};

} // namespace

bool isTemporaryName(const QString &name)
{
    // ".dbcab.db.publish-4242" and ".talbase.publish-lock" are temporary; "dbcab.db" (no leading
    // dot) and ".hidden" (no ".publish-") are not.
    return name.startsWith(u'.') && name.contains(QStringLiteral(".publish-"));
}

std::unique_ptr<ReleaseFolder> openReleaseFolder(const QString &root, QString *why,
                                                 const FtpAccess &access)
{
    // The scheme is matched without regard to case.
    const bool ftps = root.startsWith(QStringLiteral("ftps://"), Qt::CaseInsensitive);
    if (ftps || root.startsWith(QStringLiteral("ftp://"), Qt::CaseInsensitive)) {
        const QUrl url(root, QUrl::StrictMode);
        const QString server = url.host().contains(u':')
            ? QStringLiteral("[%1]:%2").arg(url.host()).arg(url.port(kFtpDefaultPort))
            : QStringLiteral("%1:%2").arg(url.host()).arg(url.port(kFtpDefaultPort));
        // The URL must name a host and a user, carry no password and no path beyond "/", and
        // isFtpServer must accept the server string.
        if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty()
            || !url.password().isEmpty() || (url.path() != u"/" && !url.path().isEmpty())
            || !isFtpServer(server)) {
            fail(why,
                 QStringLiteral("%1 is not ftp://user@host:port/ or ftps://user@host:port/ (the "
                                "password goes in TALBASE_FTP_PASSWORD)")
                     .arg(url.toString(QUrl::RemovePassword)));
            return nullptr;
        }
        // The password is taken from the environment; a URL holding one was refused above.
        const QByteArray password = qgetenv("TALBASE_FTP_PASSWORD");
        if (password.isEmpty()) {
            fail(why, QStringLiteral("TALBASE_FTP_PASSWORD holds no password for %1").arg(root));
            return nullptr;
        }
        if (!access.caFile.isEmpty() && !QFileInfo(access.caFile).isFile()) {
            fail(why, QStringLiteral("--ca-file %1 is not a file").arg(access.caFile));
            return nullptr;
        }
        // The workstation's own FTP layer, given the account as its
        // installation data holds one.
        InstallationData install;
        // Encoded as installation data stores them, so the workstation's FTP layer reads them as
        // it reads its own.
        install.ftpUserEncoded = EncodeText(url.userName());
        install.ftpPasswordEncoded = EncodeText(QString::fromUtf8(password));
        install.ftpTls = ftps;
        install.ftpCaFile =
            access.caFile.isEmpty() ? QString() : QFileInfo(access.caFile).absoluteFilePath();
        auto folder = std::make_unique<FtpFolder>(url, server, install);
        return folder;
    }
    // A CA file only matters for a TLS connection, so with a local root it is refused rather than
    // ignored.
    if (!access.caFile.isEmpty()) {
        fail(why, QStringLiteral("--ca-file goes with an ftps:// folder"));
        return nullptr;
    }
    if (!QFileInfo(root).isDir()) {
        fail(why, QStringLiteral("%1 is not a folder").arg(root));
        return nullptr;
    }
    // Files go in ROOT/v7, while the lock lies in ROOT itself.
    return std::make_unique<LocalFolder>(QDir(root).filePath(QStringLiteral("v7")),
                                         QDir(root).absolutePath());
}

std::unique_ptr<ReleaseFolder> openSharedFolder(const QString &root, QString *why)
{
    if (!QFileInfo(root).isDir()) {
        fail(why,
             QStringLiteral("%1 is not a folder (a shared update folder is a local or mounted "
                            "path)")
                 .arg(root));
        return nullptr;
    }
    // Files and lock share the one folder, given as an absolute path.
    const QString dir = QDir(root).absolutePath();
    return std::make_unique<LocalFolder>(dir, dir);
}
