#pragma once

#include "base/sysrecords.h"
#include "update/releasegate.h"

#include <QString>

#include <functional>
#include <memory>

class FtpConnection;

// Where the self-update and the module update take new files from, and
// where they put them; filled from the session, or by tests.
struct UpdateSource
{
    bool viaFtp = false; // InstallMode 1 or 2: the FTP server, else the shared folder
    QString appPath; // the application folder, ending with a separator
    QString sharedFolder; // gblpar "pathup", ending with a separator
    QString ftpServer; // gblpar "ftpup": host or host:port
    InstallationData install; // the FTP account and the update-signing key
    QString runningProgram; // the installed main program whose version counts
    QString userid; // the signed-in user, who is told of a module update
    // The manifest check of the running step; files are checked against
    // its manifest instead of their NAME.sig when it is in force.
    const ReleaseGate *release = nullptr;
};

// The update source of this session: SysInfo, AppParams and this program's
// own executable.
UpdateSource updateSourceFromSession();

// The file fetched from remote into local must match the step's manifest
// or, where none is in force, come with a valid signature, remote + ".sig"
// on the server. Without a key no file passes. why says what failed.
bool fetchedFileSigned(FtpConnection &ftp, const UpdateSource &source, const QString &remote,
                       const QString &local, QString *why);

// The same for a file of the shared folder, with path + ".sig" beside it
// (or the signature of that file for a copy of it at path).
bool sharedFileSigned(const UpdateSource &source, const QString &path, QString *why,
                      const QString &signature = {});

// How a manifest check fetches from the update server over ftp.
ReleaseGate::Fetch gateFetch(FtpConnection &ftp);

// The manifest check of an update from the shared folder: its
// "release.json" and "release.json.sig", read as the update server's
// "v7/release.json" is, the site's sequence counted apart (ReleaseGate).
std::unique_ptr<ReleaseGate> sharedFolderGate(const UpdateSource &source);

// A temporary file from TempFileName, deleted with the object.
class TempFile
{
public:
    TempFile();
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const QString &path() const { return m_path; }
    void remove();

private:
    QString m_path;
};
