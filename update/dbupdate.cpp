/*
 * The start-up patch step runs here. upddb takes the "dbpatch" claim on DbConn2 and brings a "7.0"
 * database to its baseline. When an update server is set, it fetches the catalogue, accepted only
 * through the manifest or a signature, and execfile walks it, calling actdet for each newer patch.
 * actdet downloads and checks the patch, then inserts its records into dbpatch as waiting rows, in
 * batches on DbConn1, and procdb then applies those rows. Each failure goes into ErrInfo and the
 * audit log, and false passes up only when the audit write itself fails.
 */
#include "update/dbupdate.h"

#include "base/connections.h"
#include "base/helpers.h"
#include "base/signature.h"
#include "base/textcodec.h"
#include "core/auditlog.h"
#include "core/claims.h"
#include "core/dbtables.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "update/curlloader.h"
#include "update/forms/frmupdate.h"
#include "update/ftpget.h"
#include "update/patchrecords.h"
#include "update/procdb.h"
#include "update/releasegate.h"
#include "update/updatelog.h"

#include <QApplication>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>

#include <memory>
#include <optional>

namespace {

// The one claim name, so upddb and patchClaimLooksFree look at the same claim row.
const QString kPatchClaim = QStringLiteral("dbpatch");

// Rows per insert statement when a patch file is loaded.
constexpr qsizetype kInsertBatch = 100;

// Patch rows and SQL go through DbConn1, while the claim uses DbConn2.
QString conn()
{
    return QString::fromLatin1(DbConn1);
}

// Always false, so "return passUp(...)" both fills the caller's description, when one was given,
// and ends the caller with failure.
bool passUp(QString *description, const QString &text)
{
    if (description)
        *description = text;
    return false;
}

// Fills the shared ErrInfo and clears ErrTxt, so no text from an earlier error stays with this
// one.
void setError(qint32 number, qint32 sysErr, const QString &description, const char *module)
{
    ErrInfo.ErrNum = number;
    ErrInfo.SysErr = sysErr;
    ErrInfo.ErrDesc = description;
    ErrInfo.ErrTxt.clear();
    ErrInfo.ErrPrc = QStringLiteral("dbupdate");
    ErrInfo.ErrMod = QString::fromLatin1(module);
}

void pumpEvents()
{
    QCoreApplication::processEvents();
}

// nullptr when the application has no widgets, so a console or test run shows no form. The form
// stays shown until the returned pointer goes.
std::unique_ptr<frmupdate> progressForm(int percent)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    auto form = std::make_unique<frmupdate>();
    form->showProgress(percent);
    return form;
}

// Removes a temporary download when it goes out of scope.
struct TempFile
{
    // Empty when no temporary name could be had. Every user checks for that before using it, and
    // the destructor then removes nothing.
    QString path = TempFileName();
    ~TempFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

// The file fetched from remote into local must match the manifest in force
// or carry a valid signature in remote + ".sig"; without a key nothing passes.
bool signatureAccepted(const PatchSource &source, const QString &remote, const QString &local,
                       QString *why)
{
    // A missing key refuses everything, before the manifest or the signature is looked at.
    if (source.publicKey.isEmpty()) {
        *why = remote + QStringLiteral(": no update-signing key to check it with");
        return false;
    }
    // A manifest in force decides alone, and no ".sig" is fetched then.
    if (source.release && source.release->inForce())
        return source.release->accepts(remote, local, why);
    // The signature lands in its own temporary file, removed when this function returns.
    TempFile signature;
    if (signature.path.isEmpty()
        || !ftpget(source.ftpServer, remote + QStringLiteral(".sig"), signature.path)) {
        *why = remote + QStringLiteral(": no signature file");
        return false;
    }
    QString reason;
    if (!updatesig::verifyFile(local, signature.path, source.publicKey, &reason)) {
        *why = remote + QStringLiteral(": ") + reason;
        return false;
    }
    return true;
}

// The version as it stands now: another workstation may have raised it since
// this program read it at start.
QString currentDatabaseVersion()
{
    // When the query fails or finds no row, the version read at start is used.
    QSqlQuery query =
        sqlSelect(conn(), QStringLiteral("select valpar from gblpar where nompar = ?"),
                  {QStringLiteral("database")});
    if (query.isActive() && query.next())
        return query.value(0).toString();
    return AppParams.database;
}

} // namespace

// The failure lambda closes the file, records error 112 and writes the audit line. It returns true
// when that audit line was written, so execfile goes on with the next patch, and false only when
// the audit write failed.
bool actdet(const QString &code, const QString &date, const QString &name,
            const PatchSource &source, QString *description)
{
    QFile file;
    auto failure = [&](qint32 sysErr, const QString &text) {
        file.close();
        setError(112, sysErr, text, "actdet");
        qCWarning(lcUpdate).noquote() << "loading patch file" << name << "failed:" << text;
        if (!writeAudit(QStringLiteral("Update Actdet ") + text))
            return passUp(description, text);
        return true;
    };

    const TempFile download;
    if (download.path.isEmpty())
        return failure(0, QStringLiteral("no temporary file name for the patch file"));
    const QString remote = QStringLiteral("v7/") + name + QStringLiteral(".qry");
    // A download that fails ends here with true and records nothing: the patch simply loads no
    // rows.
    if (!ftpget(source.ftpServer, remote, download.path))
        return true;
    qCDebug(lcUpdate).noquote() << "fetched" << remote;
    QString why;
    if (!signatureAccepted(source, remote, download.path, &why))
        return failure(0, why);

    file.setFileName(download.path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(0, QStringLiteral("cannot read %1: %2").arg(remote, file.errorString()));

    // Positions of this patch that already wait: one read up front instead of
    // a query per record; the patch claim keeps other writers out meanwhile.
    // Keys follow the column's collation: case and trailing blanks do not count.
    auto positionKey = [](const QString &posupd) {
        // Example: "A1 " and "a1" both give the key "a1", as the column's collation would match
        // them.
        QString key = posupd.toCaseFolded();
        while (key.endsWith(u' '))
            key.chop(1);
        return key;
    };
    // Converted only when a record is about to be queued. A file whose records all wait already
    // never converts the date.
    QString fecact; // the patch date, converted once it is first needed
    // The column as it stands: one still 800 wide refuses what does not fit.
    const int width = dbpatchCommandWidth();
    QSqlError error;
    // Positions not yet applied (estado other than 'P'). Each queued position is added too, so a
    // position repeated later in the same file is skipped.
    QSet<QString> waiting;
    {
        QSqlQuery query = sqlSelect(conn(),
                                    QStringLiteral("select posupd from dbpatch where codigo = ? "
                                                   "and estado <> 'P'"),
                                    {code}, &error);
        if (!query.isActive())
            return failure(error.nativeErrorCode().toInt(), sqlErrorText(error));
        while (query.next())
            waiting.insert(positionKey(query.value(0).toString()));
    }

    // Rows go in by batches, in record order; a record that fails first lets
    // the rows before it in. Values are checked before they are queued, so a
    // batch can only fail as a whole (the server or the connection).
    const QString usract = source.userid.isNull() ? QStringLiteral("") : source.userid;
    QList<std::pair<QString, QString>> pending; // posupd, encoded record
    // The statement with kInsertBatch rows is prepared once and reused. A shorter last batch is
    // prepared fresh with its own count of placeholders. Example: 250 records give two exec calls
    // of 100 on fullBatch under one prepare, then one of 50 on partial.
    QSqlQuery fullBatch(QSqlDatabase::database(conn(), false));
    bool fullBatchPrepared = false;
    std::optional<std::pair<qint32, QString>> failed;
    auto flush = [&]() {
        if (pending.isEmpty())
            return true;
        QSqlQuery partial(QSqlDatabase::database(conn(), false));
        QSqlQuery &insert = pending.size() == kInsertBatch ? fullBatch : partial;
        // Only the reused full statement can already be prepared; a partial one always needs its
        // own prepare.
        bool ready = &insert == &fullBatch && fullBatchPrepared;
        if (!ready) {
            QString sql = QStringLiteral("insert into dbpatch "
                                         "(codigo,posupd,db_cmd,estado,fecact,usract) values ");
            for (qsizetype i = 0; i < pending.size(); ++i)
                sql += (i ? QStringLiteral(",") : QString()) + QStringLiteral("(?,?,?,'A',?,?)");
            ready = insert.prepare(sql);
            if (&insert == &fullBatch)
                fullBatchPrepared = ready;
        }
        if (ready) {
            int at = 0;
            // Five values per row, in the order of the column list: the five placeholders of each
            // group, in row order.
            for (const auto &[posupd, encoded] : std::as_const(pending)) {
                insert.bindValue(at++, code);
                insert.bindValue(at++, posupd);
                insert.bindValue(at++, encoded);
                insert.bindValue(at++, fecact);
                insert.bindValue(at++, usract);
            }
            ready = insert.exec();
        }
        // The queue is emptied whether or not the insert worked, so a failed batch is never sent
        // again.
        pending.clear();
        if (!ready) {
            failed = {insert.lastError().nativeErrorCode().toInt(),
                      sqlErrorText(insert.lastError())};
            qCWarning(lcUpdate).noquote() << "insert into dbpatch failed:" << failed->second;
        }
        return ready;
    };
    // Flushes the rows queued before the bad record so they go in. When that flush fails, its
    // database error stays in failed instead of this text. Returning false stops the reader.
    auto failAt = [&](const QString &text) {
        if (flush())
            failed = {0, text};
        return false;
    };

    const PatchReadEnd end = readPatchRecords(
        file,
        [&](const QByteArray &bytes) {
            const QString record = recordText(bytes);
            // The first two characters of the record are its position, the key for the duplicate
            // check.
            const QString posupd = record.left(2);
            if (waiting.contains(positionKey(posupd)))
                return true;
            if (fecact.isEmpty()) {
                const QDate day = ymdtodate(date);
                if (!day.isValid())
                    return failAt(QStringLiteral("\"%1\" is not a date").arg(date));
                fecact = SqlDate(day.startOfDay(), 0);
            }
            const QString encoded = EncodeText(record);
            if (encoded.size() > width) {
                // Cut short, the command would run as a different one.
                return failAt(QStringLiteral("command %1 of %2 is too long for dbpatch "
                                             "(%3 characters encoded, at most %4)")
                                  .arg(posupd, remote)
                                  .arg(encoded.size())
                                  .arg(width));
            }
            pending.append({posupd, encoded});
            waiting.insert(positionKey(posupd));
            // false, which ends the reading, only when a full batch just failed to insert.
            return pending.size() < kInsertBatch || flush();
        },
        &pumpEvents);
    // Rows still queued at the end go in here. After a failure, failAt or the failing flush has
    // already handled the queue.
    if (!failed)
        flush();

    // A record's failure outranks a read error. A record over the limit only logs, and the rows
    // loaded before it are kept.
    if (failed)
        return failure(failed->first, failed->second);
    if (end == PatchReadEnd::ReadError)
        return failure(0, QStringLiteral("cannot read %1: %2").arg(remote, file.errorString()));
    if (end == PatchReadEnd::TooLong)
        qCWarning(lcUpdate).noquote() << remote << "holds a record of more than"
                                      << kPatchRecordLimit << "bytes; the rest is not loaded";
    file.close();
    qCDebug(lcUpdate).noquote() << "loaded" << remote;
    return true;
}

// The failure lambda records error 113. Its audit line names last, the catalogue entry being
// handled when the failure came.
bool execfile(const QString &path, const PatchSource &source, QString *description)
{
    QFile file(path);
    CatalogueEntry last;
    auto failure = [&](qint32 sysErr, const QString &text) {
        file.close();
        setError(113, sysErr, text, "execfile");
        qCWarning(lcUpdate).noquote() << "reading the patch catalogue failed:" << text;
        if (!writeAudit(QStringLiteral("Update Execfile ") + last.code + last.date + last.name))
            return passUp(description, text);
        return true;
    };
    if (!file.open(QIODevice::ReadOnly))
        return failure(0, QStringLiteral("cannot read the catalogue: ") + file.errorString());

    std::optional<std::pair<qint32, QString>> failed;
    const PatchReadEnd end = readPatchRecords(
        file,
        [&](const QByteArray &bytes) {
            last = catalogueEntry(recordText(bytes));
            // Compared with the version read when the step began. Entries that are not newer are
            // passed over.
            if (!isNewerPatch(source.databaseVersion, last.code))
                return true;
            QSqlError error;
            // The audit line goes in before the patch loads. If it cannot be written, the walk
            // stops with that SQL error.
            if (!writeAudit(QStringLiteral("Update Actdet ") + last.code + u' ' + last.date + u' ',
                            &error)) {
                failed = {error.nativeErrorCode().toInt(), sqlErrorText(error)};
                return false;
            }
            // Renewed between patch files so a long catalogue does not outlast the claim.
            if (source.claim)
                source.claim->renewIfDue();
            // Progress at 30% stays shown while this one patch loads and goes when the record's
            // handler returns.
            const std::unique_ptr<frmupdate> form = progressForm(30);
            QString passed;
            // actdet fails only when it could not audit its failure, and that ends the whole
            // catalogue.
            if (!actdet(last.code, last.date, last.name, source, &passed)) {
                // actdet left its failure's number in ErrInfo.
                failed = {ErrInfo.SysErr, passed};
                return false;
            }
            return true;
        },
        &pumpEvents);
    if (failed)
        return failure(failed->first, failed->second);
    if (end == PatchReadEnd::ReadError)
        return failure(0, QStringLiteral("cannot read the catalogue: ") + file.errorString());
    if (end == PatchReadEnd::TooLong)
        qCWarning(lcUpdate) << "the patch catalogue holds a record of more than"
                            << kPatchRecordLimit << "bytes; later entries are not looked at";
    return true;
}

// One read on the claim's connection, DbConn2, with no claim taken.
bool patchClaimLooksFree()
{
    return Claim::looksFree(QString::fromLatin1(DbConn2), kPatchClaim);
}

// Claim::Won goes on. HeldElsewhere returns true with skipped set. Failed passes the reason up.
bool upddb(QString *description, bool *skipped)
{
    if (skipped)
        *skipped = false;
    // On its own connection: a claim must commit at once, while procdb's
    // transaction on DbConn1 stays open.
    Claim claim(QString::fromLatin1(DbConn2), kPatchClaim,
                Claim::defaultSeconds(kPatchClaimSeconds));
    QString why;
    switch (claim.take(&why)) {
    case Claim::Won:
        break;
    case Claim::HeldElsewhere:
        qCInfo(lcUpdate) << "another workstation is patching this database; skipped for now";
        if (skipped)
            *skipped = true;
        return true;
    case Claim::Failed:
        qCWarning(lcUpdate).noquote() << why;
        return passUp(description, why);
    }

    PatchSource source;
    source.ftpServer = AppParams.ftpup;
    source.databaseVersion = currentDatabaseVersion();
    source.publicKey = SysInfo.install.publicKey;
    source.userid = SysInfo.userid;
    source.claim = &claim;

    QSqlError error;
    // Only a database at exactly "7.0" gets the baseline: the dbpatch table, version "7.00.00" and
    // a message for users. source keeps the "7.0" read before this.
    if (source.databaseVersion == u"7.0") {
        if (!createDbpatchTable(&error))
            return passUp(description, sqlErrorText(error));
        if (!sqlExec(
                conn(),
                QStringLiteral("update gblpar set valpar = '7.00.00' where nompar = 'database'"),
                {}, &error))
            return passUp(description, sqlErrorText(error));
        if (!sqlExec(conn(),
                     QStringLiteral("insert into sysmsg (tipmsg,usrini,usrfin,detmsg,fecmsg) "
                                    "values (1,?,?,'Base de datos actualizada a 7.00.00',?)"),
                     {SysInfo.usrnom, SysInfo.userid, SqlDate(QDateTime::currentDateTime(), 0)},
                     &error))
            return passUp(description, sqlErrorText(error));
    }

    upgradeDbpatchTable();

    if (source.ftpServer.isEmpty()) {
        qCDebug(lcUpdate) << "no update server: no patch catalogue is looked for";
    } else {
        // One load of the FTP library for every file fetched here; it goes
        // with the block, before the waiting rows run.
        const CurlHold ftpLibrary;
        const TempFile catalogue;
        if (catalogue.path.isEmpty())
            return passUp(description, QStringLiteral("no temporary file name for the catalogue"));
        const QString remote = QStringLiteral("v7/dbcab.db");
        // With a key, the folder's manifest first: a refused one loads nothing.
        const ReleaseGate release(
            source.publicKey,
            [&source](const QString &name, const QString &local) {
                bool tooLarge = false;
                if (ftpget(source.ftpServer, name, local, &tooLarge))
                    return ReleaseGate::Fetched::Whole;
                return tooLarge ? ReleaseGate::Fetched::TooLarge : ReleaseGate::Fetched::Missing;
            },
            conn());
        source.release = &release;
        // A refused manifest, or a catalogue that cannot be fetched, loads no patch file, and the
        // step goes on to apply the rows that already wait.
        if (!release.refused() && ftpget(source.ftpServer, remote, catalogue.path)) {
            QString why;
            if (!signatureAccepted(source, remote, catalogue.path, &why))
                qCWarning(lcUpdate).noquote() << "patch catalogue not loaded:" << why;
            else if (!execfile(catalogue.path, source, description))
                return false;
        }
        // Cleared before the block ends and release goes with it, so source never points at a
        // destroyed gate.
        source.release = nullptr;
    }

    // Renewed before procdb, which gets the claim to renew while it applies rows.
    claim.renewIfDue();
    const ProcdbResult result = procdb(&claim);
    // Only an aborted run fails the step. Failures of single rows go to the audit log, and the
    // step still returns true.
    if (result.end == ProcdbResult::Aborted)
        return passUp(description, result.description);
    if (result.end == ProcdbResult::CompletedWithFailures)
        writeAudit(QStringLiteral("Update ProcDB ") + result.description);
    return true;
}
