/*
 * Brings one module executable up to date from one of two sources, chosen by the update source.
 * From a shared folder, a newer file is copied into the application folder after a manifest or
 * signature check. From an FTP server, a signed version file and a signed archive are fetched, and
 * the archive is expanded over the executable. Both paths compare the offered version with the
 * installed file's version and change nothing unless it is newer. After an install, each path
 * stores a message for the user in sysmsg, and the FTP path also writes an audit row.
 */
#include "update/moduleupdate.h"

#include "base/connections.h"
#include "base/signature.h"
#include "core/auditlog.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "platform/processstart.h"
#include "update/expand.h"
#include "update/forms/unpacking.h"
#include "update/ftpget.h"
#include "update/releasegate.h"
#include "update/stagedfile.h"
#include "update/transferlimits.h"
#include "update/updatelog.h"
#include "update/versions.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

// Always returns false, so callers can write return fail(why, ...); when why is null the text is
// dropped.
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

bool isModuleCode(const QString &code)
{
    // The pattern is anchored at both ends and compiled once: "07" and "18" match, while "19", "7"
    // and "007" do not.
    static const QRegularExpression pattern(QStringLiteral("^(0[0-9]|1[0-8])$"));
    return pattern.match(code).hasMatch();
}

QString executableName(const QString &code)
{
    // The lower-case spelling is used for the file looked for in the share, the manifest entry and
    // a fresh install; for example, "05" gives "module05.exe".
    return QStringLiteral("module") + code + QStringLiteral(".exe");
}

// The installed executable, found as the launcher finds the file it starts
// (its spelling first, then without regard to case); where a new one goes
// when none is installed yet.
QString installedExecutable(const UpdateSource &source, const QString &code)
{
    // The fallback joins appPath and the name by plain concatenation, so appPath must already end
    // with a separator.
    const QString found = platform::findFileIgnoringCase(
        source.appPath, QStringLiteral("Module") + code + QStringLiteral(".exe"));
    return found.isEmpty() ? source.appPath + executableName(code) : found;
}

// Tells the signed-in user which module now runs which version.
bool tellUser(const UpdateSource &source, const QString &code, const QString &version, QString *why)
{
    QSqlError error;
    // Inserts one row of kind 1 from a fixed sender to source.userid on DbConn1, with the module,
    // the version and the current time to the minute.
    if (sqlExec(
            QLatin1String(DbConn1),
            QStringLiteral("insert into sysmsg (tipmsg,usrini,usrfin,detmsg,fecmsg) "
                           "values (1,?,?,?,?)"),
            {QStringLiteral("Talmeno System"), source.userid,
             QStringLiteral("Actualizado module") + code + QStringLiteral(" Version: ") + version,
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
            &error))
        return true;
    return fail(why, QStringLiteral("the update message was not stored: ") + error.text());
}

bool fromSharedFolder(const QString &code, const UpdateSource &source, QString *why)
{
    // No shared folder configured means there is nothing to update, not a failure.
    if (source.sharedFolder.isEmpty())
        return true;
    // With a key, the folder's manifest first: a refused one installs nothing.
    const std::unique_ptr<ReleaseGate> release = sharedFolderGate(source);
    if (release->refused())
        return fail(why, release->refusal());
    const QString fresh = platform::findFileIgnoringCase(source.sharedFolder, executableName(code));
    // No file for this module in the share counts as nothing newer, and the result is success.
    if (fresh.isEmpty())
        return true;
    const QString target = installedExecutable(source, code);
    // In force, the manifest's signed version counts; the copy installed is
    // the one that matched it.
    const QString version =
        release->inForce() ? release->manifest().moduleVersions.value(code) : filever(fresh);
    const QString installed = filever(target);
    // Unless isNewerVersion reports the offered version newer than the installed one, nothing is
    // copied and the result is true.
    if (!isNewerVersion(version, installed))
        return true;
    qCInfo(lcUpdate).noquote() << "module" << code << "version" << version << "replaces"
                               << (installed.isEmpty() ? QStringLiteral("none") : installed);
    // The share may change between a check and a second read: the copy that
    // was checked is the one installed.
    TempFile checked;
    // An empty path means no temporary file could be created.
    if (checked.path().isEmpty())
        return fail(why, QStringLiteral("no temporary file for the check"));
    QString reason;
    // The file is first copied into the temporary file, that copy is checked, and then the same
    // copy is placed over the target, so the check and the install use the same bytes.
    if (!copyStaged(fresh, checked.path(), false, why))
        return false;
    if (release->inForce()) {
        // With a manifest in force the manifest decides; otherwise the ".sig" file beside the
        // shared file is verified against the install's public key.
        if (!release->accepts(executableName(code), checked.path(), &reason))
            return fail(why, reason);
    } else if (!updatesig::verifyFile(checked.path(), fresh + QStringLiteral(".sig"),
                                      source.install.publicKey, &reason)) {
        return fail(why, fresh + QStringLiteral(": ") + reason);
    }
    // The user message is stored only after the copy succeeds; if the insert fails, false is
    // returned even though the new executable is already in place.
    return copyStaged(checked.path(), target, true, why) && tellUser(source, code, version, why);
}

bool fromFtpServer(const QString &code, const UpdateSource &given, QString *why)
{
    // A connection that does not open is treated as no update available, not as a failure.
    FtpConnection ftp(given.ftpServer, given.install);
    if (!ftp.isOpen())
        return true;
    // With a key, the folder's manifest first: a refused one installs nothing.
    const ReleaseGate release(given.install.publicKey, gateFetch(ftp), QLatin1String(DbConn1));
    if (release.refused())
        return fail(why, release.refusal());
    UpdateSource source = given;
    // The gate is attached to a copy of the source so that fetchedFileSigned checks fetched files
    // against it; the copy points at a local and lives only for this call.
    source.release = &release;
    TempFile temp;
    if (temp.path().isEmpty())
        return fail(why, QStringLiteral("no temporary file for the download"));
    // Remote names sit under v7: code "03" reads v7/module03.ver and then v7/module03.zip.
    const QString base = QStringLiteral("v7/module") + code;
    // A missing .ver file means the server offers nothing for this module, so nothing is done.
    if (!ftp.get(base + QStringLiteral(".ver"), temp.path()))
        return true;
    if (!fetchedFileSigned(ftp, source, base + QStringLiteral(".ver"), temp.path(), why))
        return false;
    // The version is read before the archive download overwrites the same temporary file.
    const QString version = readver(temp.path());
    const QString target = installedExecutable(source, code);
    const QString installed = filever(target);
    if (!isNewerVersion(version, installed))
        return true;
    qCInfo(lcUpdate).noquote() << "module" << code << "version" << version << "replaces"
                               << (installed.isEmpty() ? QStringLiteral("none") : installed);

    // The unpacking form stays up through the download and expansion and is closed before the
    // audit row and the user message are written.
    std::unique_ptr<frmupdate> form = showUnpackingForm();
    const QString archive = base + QStringLiteral(".zip");
    if (!ftp.get(archive, temp.path()))
        return fail(why, archive + QStringLiteral(" did not arrive"));
    if (!fetchedFileSigned(ftp, source, archive, temp.path(), why))
        return false;
    QString reason;
    // Unpacked, a module may be as large as its download may be (MaxModuleMiB).
    if (!expandFile(temp.path(), target, true, transferLimits(archive, source.install).maxBytes,
                    &reason, repaintNowAndThen(form.get())))
        return fail(why, archive + QStringLiteral(" did not expand: ") + reason);
    form.reset();
    writeAudit(QStringLiteral("Update Module ") + code + QStringLiteral(" Version: ") + version);
    return tellUser(source, code, version, why);
}

} // namespace

bool updateModuleExecutable(const QString &code, const UpdateSource &source, QString *why)
{
    // A rejected code never reaches the file system or the server.
    if (!isModuleCode(code))
        return fail(why, QStringLiteral("\"%1\" is not a module code").arg(code));
    // Without an application folder the update is skipped and still reported as success.
    if (source.appPath.isEmpty()) {
        qCWarning(lcUpdate) << "no application folder is known; module" << code
                            << "is not brought up to date";
        return true;
    }
    // viaFtp picks exactly one source; the other is never consulted.
    return source.viaFtp ? fromFtpServer(code, source, why) : fromSharedFolder(code, source, why);
}

bool updateModuleExecutable(const QString &code)
{
    // On failure the reason is logged, ErrTxt is cleared and ErrDesc takes the reason.
    QString why;
    if (updateModuleExecutable(code, updateSourceFromSession(), &why))
        return true;
    qCWarning(lcUpdate).noquote() << "module" << code << "was not updated:" << why;
    ErrInfo.ErrTxt.clear();
    ErrInfo.ErrDesc = why;
    return false;
}
