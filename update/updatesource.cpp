/*
 * Builds the update source from the session and checks the files that update steps fetch.
 * fetchedFileSigned and sharedFileSigned refuse every file when no key is set; otherwise they
 * defer to a manifest in force or to a detached NAME.sig. gateFetch and sharedFolderGate adapt the
 * FTP connection and the shared folder to the callback a ReleaseGate reads its manifest through.
 * That callback reports each file as whole, missing or too large. TempFile owns a temporary path
 * and deletes the file on request or on destruction.
 */
#include "update/updatesource.h"

#include "base/connections.h"
#include "base/helpers.h"
#include "base/signature.h"
#include "core/session.h"
#include "platform/processstart.h"
#include "update/ftpget.h"
#include "update/regularfile.h"
#include "update/releasegate.h"
#include "update/updatelog.h"

#include <QCoreApplication>
#include <QFile>

UpdateSource updateSourceFromSession()
{
    UpdateSource source;
    // Only InstallMode 1 and 2 fetch by FTP; every other value, 0 included, uses the shared
    // folder.
    source.viaFtp = SysInfo.InstallMode == 1 || SysInfo.InstallMode == 2;
    source.appPath = SysInfo.AppPath;
    source.sharedFolder = AppParams.pathup;
    source.ftpServer = AppParams.ftpup;
    source.install = SysInfo.install;
    source.runningProgram = QCoreApplication::applicationFilePath();
    source.userid = SysInfo.userid;
    return source;
}

bool fetchedFileSigned(FtpConnection &ftp, const UpdateSource &source, const QString &remote,
                       const QString &local, QString *why)
{
    // The key test comes first, so neither a manifest nor a signature lets a file through at a
    // site without a key.
    if (source.install.publicKey.isEmpty()) {
        *why = remote + QStringLiteral(": no update-signing key to check it with");
        return false;
    }
    // With a manifest in force, no .sig is fetched: the manifest's size and hash decide.
    if (source.release && source.release->inForce())
        return source.release->accepts(remote, local, why);
    // The signature lands in its own temporary file, deleted on return; an empty path means none
    // could be made.
    TempFile signature;
    if (signature.path().isEmpty() || !ftp.get(remote + QStringLiteral(".sig"), signature.path())) {
        *why = remote + QStringLiteral(": no signature file");
        return false;
    }
    QString reason;
    if (!updatesig::verifyFile(local, signature.path(), source.install.publicKey, &reason)) {
        *why = remote + QStringLiteral(": ") + reason;
        return false;
    }
    return true;
}

bool sharedFileSigned(const UpdateSource &source, const QString &path, QString *why,
                      const QString &signature)
{
    if (source.install.publicKey.isEmpty()) {
        *why = path + QStringLiteral(": no update-signing key to check it with");
        return false;
    }
    QString reason;
    // updsysdir checks its kept copy "syspatch.01" against the shared file's own ".sig" by passing
    // it here; with none given, path + ".sig" is used.
    if (!updatesig::verifyFile(path,
                               signature.isEmpty() ? path + QStringLiteral(".sig") : signature,
                               source.install.publicKey, &reason)) {
        *why = path + QStringLiteral(": ") + reason;
        return false;
    }
    return true;
}

ReleaseGate::Fetch gateFetch(FtpConnection &ftp)
{
    // ftp is captured by reference, so the Fetch must not outlive the connection. A failed get
    // counts as TooLarge only when the connection reports its cap stopped it.
    return [&ftp](const QString &remote, const QString &local) {
        if (ftp.get(remote, local))
            return ReleaseGate::Fetched::Whole;
        return ftp.lastTooLarge() ? ReleaseGate::Fetched::TooLarge : ReleaseGate::Fetched::Missing;
    };
}

std::unique_ptr<ReleaseGate> sharedFolderGate(const UpdateSource &source)
{
    const QString folder = source.sharedFolder;
    // The manifest and its signature are small: no more than the gate reads
    // is copied, however large the share's file, and only from a regular file.
    const auto fetch = [folder](const QString &remote, const QString &local) {
        using Fetched = ReleaseGate::Fetched;
        // remote arrives as folder plus a name: with folder "/share/",
        // "/share/release.json".mid(7) leaves "release.json", which is then looked up ignoring
        // case.
        const QString path = platform::findFileIgnoringCase(folder, remote.mid(folder.size()));
        if (path.isEmpty())
            return Fetched::Missing;
        // At most kManifestLimit bytes, and only from a regular file, so a huge or special file in
        // the share is never copied whole.
        const regularfile::Result read = regularfile::read(path, kManifestLimit);
        if (read.status == regularfile::Status::TooLarge)
            return Fetched::TooLarge;
        // Any other failure is logged and treated as a missing file.
        if (read.status != regularfile::Status::Read) {
            qCWarning(lcUpdate).noquote() << read.why;
            return Fetched::Missing;
        }
        QFile to(local);
        if (!to.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || to.write(read.data) != read.data.size() || !to.flush()) {
            qCWarning(lcUpdate).noquote() << "cannot copy" << path << "to" << local;
            return Fetched::Missing;
        }
        return Fetched::Whole;
    };
    // sharedSequenceKey counts the shared folder's sequence apart from the update server's.
    return std::make_unique<ReleaseGate>(source.install.publicKey, fetch, QLatin1String(DbConn1),
                                         ReleaseGate::sharedSequenceKey(), folder);
}

TempFile::TempFile()
    : m_path(TempFileName())
{
}

TempFile::~TempFile()
{
    remove();
}

void TempFile::remove()
{
    // Does nothing when the file is already gone, so the destructor may follow an explicit remove,
    // as in updsysftp.
    if (!m_path.isEmpty() && QFile::exists(m_path))
        QFile::remove(m_path);
}
