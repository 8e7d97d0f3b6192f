#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// One publish at a time per folder: held while it lives.
class PublishLock
{
public:
    virtual ~PublishLock() = default;
};

// The "v7/" folder of an update server as the publishing tool sees it (a
// local folder, the one an FTP server serves, or an FTP account), or a
// shared update folder. Every write is atomic for readers: the file goes in
// under a temporary name (see isTemporaryName) in the same folder and is
// renamed into place.
class ReleaseFolder
{
public:
    virtual ~ReleaseFolder() = default;

    // The files of v7/ (no folders), temporary names left out.
    virtual bool list(QStringList *names, QString *why) = 0;
    // The temporary names of v7/ only: what an interrupted publish left.
    virtual bool leftovers(QStringList *names, QString *why) = 0;
    // The bytes of v7/NAME; exists false (and true returned) when there is no such file.
    virtual bool read(const QString &name, QByteArray *data, bool *exists, QString *why) = 0;
    virtual bool write(const QString &name, const QByteArray &data, QString *why) = 0;
    virtual bool remove(const QString &name, QString *why) = 0;
    // Takes the folder's publish lock; null with why (naming the holder)
    // when another publish holds it. A lock whose publish has ended without
    // giving it back (killed) is taken over.
    virtual std::unique_ptr<PublishLock> lock(QString *why) = 0;
    // How to name v7/NAME in messages.
    virtual QString where(const QString &name) const = 0;
    // The folder's identity for the publish record kept beside the key.
    virtual QString identity() const = 0;
};

// How to reach an FTP update server: root is "ftp://user@host:port/" (clear
// FTP) or "ftps://user@host:port/" (FTP with TLS, the server's certificate
// and name checked against the system's CAs or caFile); the password comes
// from the environment variable TALBASE_FTP_PASSWORD.
struct FtpAccess
{
    QString caFile;
};

// root: a folder path, or an ftp:// or ftps:// URL as above. Null with why
// when it is neither.
std::unique_ptr<ReleaseFolder> openReleaseFolder(const QString &root, QString *why,
                                                 const FtpAccess &access = {});

// The shared update folder (gblpar "pathup") itself: its files lie at the
// top, as the workstations read them there, not in a v7/ below it.
std::unique_ptr<ReleaseFolder> openSharedFolder(const QString &root, QString *why);

// True for the names a publish uses while it writes (".NAME.publish-PID")
// and for its lock: readers and publish skip them.
bool isTemporaryName(const QString &name);
