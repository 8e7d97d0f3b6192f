#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// The "v7/" folder of an update server as the publishing tool sees it (a
// local folder, the one an FTP server serves, or an FTP account), or a
// shared update folder. Every
// write is atomic for readers: the file goes in under a temporary name and
// is renamed into place.
class ReleaseFolder
{
public:
    virtual ~ReleaseFolder() = default;

    // The files of v7/ (no folders), temporary names of a running publish left out.
    virtual bool list(QStringList *names, QString *why) = 0;
    // The bytes of v7/NAME; exists false (and true returned) when there is no such file.
    virtual bool read(const QString &name, QByteArray *data, bool *exists, QString *why) = 0;
    virtual bool write(const QString &name, const QByteArray &data, QString *why) = 0;
    // How to name v7/NAME in messages.
    virtual QString where(const QString &name) const = 0;
};

// root: a folder path, or "ftp://user@host:port/" with the password in the
// environment variable TALBASE_FTP_PASSWORD. Null with why when it is neither.
std::unique_ptr<ReleaseFolder> openReleaseFolder(const QString &root, QString *why);

// The shared update folder (gblpar "pathup") itself: its files lie at the
// top, as the workstations read them there, not in a v7/ below it.
std::unique_ptr<ReleaseFolder> openSharedFolder(const QString &root, QString *why);

// True for the names a publish uses while it writes.
bool isTemporaryName(const QString &name);
