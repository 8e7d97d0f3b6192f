#include "update/updatesource.h"

#include "base/connections.h"
#include "base/helpers.h"
#include "base/signature.h"
#include "core/session.h"
#include "platform/processstart.h"
#include "update/ftpget.h"
#include "update/releasegate.h"
#include "update/updatelog.h"

#include <QCoreApplication>
#include <QFile>

UpdateSource updateSourceFromSession()
{
    UpdateSource source;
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
    if (source.install.publicKey.isEmpty())
        return true;
    if (source.release && source.release->inForce())
        return source.release->accepts(remote, local, why);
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
    if (source.install.publicKey.isEmpty())
        return true;
    QString reason;
    if (!updatesig::verifyFile(path,
                               signature.isEmpty() ? path + QStringLiteral(".sig") : signature,
                               source.install.publicKey, &reason)) {
        *why = path + QStringLiteral(": ") + reason;
        return false;
    }
    return true;
}

std::unique_ptr<ReleaseGate> sharedFolderGate(const UpdateSource &source)
{
    const QString folder = source.sharedFolder;
    // The manifest and its signature are small: no more than the gate reads
    // is copied, however large the share's file.
    const auto fetch = [folder](const QString &remote, const QString &local) {
        const QString path = platform::findFileIgnoringCase(folder, remote.mid(folder.size()));
        if (path.isEmpty())
            return false;
        QFile from(path);
        QFile to(local);
        if (!from.open(QIODevice::ReadOnly)
            || !to.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qCWarning(lcUpdate).noquote() << "cannot copy" << path << "to" << local;
            return false;
        }
        const QByteArray bytes = from.read(kManifestLimit + 1);
        return to.write(bytes) == bytes.size() && to.flush();
    };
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
    if (!m_path.isEmpty() && QFile::exists(m_path))
        QFile::remove(m_path);
}
