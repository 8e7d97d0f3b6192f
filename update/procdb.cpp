#include "update/procdb.h"

#include "base/helpers.h"
#include "base/textcodec.h"
#include "core/administrators.h"
#include "core/auditlog.h"
#include "core/claims.h"
#include "core/session.h"
#include "update/procdbchecks.h"
#include "update/procdbrun.h"
#include "update/updatelog.h"

#include <QApplication>
#include <QSet>

#include <optional>

namespace patchrun {

// Width of the installation identifier of an "X" command.
constexpr int kGuidWidth = 35;

bool ProcdbRun::execute(const QString &command)
{
    const bool mayCommit = !keepsTransaction(command);
    m_rowMayCommit = m_rowMayCommit || mayCommit;
    // The command may commit, or touch what the kept rows go to: they go first.
    if (!m_keep || mayCommit)
        flushAll();
    const bool inTransaction = m_keep && !mayCommit && sqlInTransaction(conn()).value_or(false);
    QSqlError error;
    // The patch command runs as it stands: running it is the purpose. Its
    // text stays out of the log (it may create a user with a password).
    if (sqlExecCommand(conn(), command, &error)) {
        if (m_keep && mayAddServerCode(command) && serverCodeNamesOwnTables()) {
            qCInfo(lcUpdate) << "a patch row added code that writes or reads the audit or patch "
                                "tables; the rows after it are written as they happen";
            m_keep = false;
        }
        return true;
    }
    if (inTransaction && transactionGone())
        dropKept();
    fail(error, true);
    return false;
}

// After a row: what was kept waits for the next rows while the transaction
// holds and nothing may commit; otherwise it is written now. A transaction
// a command ended is begun again, so each later row's effects and its mark
// still commit together.
void ProcdbRun::settleRow()
{
    const std::optional<bool> inTransaction = sqlInTransaction(conn());
    if (!m_keep || m_rowMayCommit || inTransaction != true || m_marks.size() >= kKeptRows
        || m_pending.size() >= kKeptAuditRows)
        flushAll();
    if (m_inTransaction && inTransaction == false) {
        QSqlError error;
        if (!sqlExec(conn(), QStringLiteral("start transaction"), {}, &error))
            qCWarning(lcUpdate).noquote()
                << "the patch transaction could not be begun again:" << sqlErrorText(error);
    }
}

// Whether the row runs a command that may commit (DDL and the like).
bool ProcdbRun::rowMayCommit(const QString &mode, const QString &body) const
{
    if (mode == u"D" || mode == u"M")
        return !keepsTransaction(body);
    if (mode == u"X") {
        const QString guid = body.left(kGuidWidth);
        const QString subMode = body.mid(kGuidWidth + 1, 1);
        if (guid != SysInfo.GUID || guid.isEmpty()
            || (subMode != u"D" && subMode != u"M" && subMode != u"R"))
            return false;
        return !keepsTransaction(body.mid(kGuidWidth + 3));
    }
    return false;
}

// Marks the row "P" unless another workstation did: false when the row is
// not to run (a failure, recorded), and Lost when it is taken already.
bool ProcdbRun::markBefore(const PatchRow &row)
{
    flushAll();
    QSqlError error;
    m_markFecpro = SqlDate(QDateTime::currentDateTime(), 0);
    const int changed = sqlExecCount(conn(),
                                     QStringLiteral("update dbpatch set estado = 'P', fecpro = ? "
                                                    "where codigo = ? and posupd = ? "
                                                    "and estado <> 'P'"),
                                     {m_markFecpro, row.codigo, row.posupd}, &error);
    if (changed == 0)
        lost(QStringLiteral("patch %1.%2 was taken by another workstation")
                 .arg(row.codigo, row.posupd),
             false);
    if (changed < 0) {
        const int code = error.nativeErrorCode().toInt();
        if (code == kConflict || code == kLockWaitTimeout)
            lost(QStringLiteral("patch %1.%2 is being applied by another workstation")
                     .arg(row.codigo, row.posupd),
                 true);
        fail(error, true);
        return false;
    }
    m_rowMarked = true;
    return true;
}

// A row marked before its command that then failed waits again. Its mark
// committed with the command, or goes with the transaction still open; a
// mark the server took back (a conflict) ended the run before this, so the
// row's "P" is this run's own and no other workstation's. The fecpro it
// wrote is checked as well.
void ProcdbRun::unmark(const PatchRow &row)
{
    const QString estado = row.estado == u"P" ? QStringLiteral("A") : row.estado;
    if (sqlExecCount(conn(),
                     QStringLiteral("update dbpatch set estado = ?, fecpro = null "
                                    "where codigo = ? and posupd = ? and estado = 'P' "
                                    "and fecpro = ?"),
                     {estado, row.codigo, row.posupd, m_markFecpro})
        < 0)
        qCWarning(lcUpdate).noquote() << "patch" << row.codigo + u'.' + row.posupd
                                      << "failed but stays marked as processed";
}

void ProcdbRun::lost(const QString &why, bool rollBack)
{
    throw Lost {why, rollBack};
}

void ProcdbRun::endLost(const Lost &lost)
{
    if (lost.rollBack) {
        if (m_inTransaction)
            sqlRollback(conn());
        m_inTransaction = false;
        dropKept();
    } else {
        cleanUp();
    }
    m_form.reset();
}

QStringList ProcdbRun::companies(bool activeOnly)
{
    QSqlError error;
    QSqlQuery query =
        sqlSelect(conn(),
                  activeOnly ? QStringLiteral("select codcia from empresa where estado = 1")
                             : QStringLiteral("select codcia from empresa"),
                  {}, &error);
    QStringList codes;
    if (!query.isActive()) {
        fail(error, true);
        return codes;
    }
    while (query.next())
        codes << query.value(0).toString();
    return codes;
}

void ProcdbRun::applyRow(const PatchRow &row)
{
    const QString key = row.codigo + u'.' + row.posupd;
    bool decoded = false;
    const QString record = DecodeText(row.dbCmd, &decoded);
    if (!decoded) {
        m_rowApplied = false;
        fail(0, QStringLiteral("db_cmd of %1 is not an encoded text").arg(key), true);
        return;
    }
    m_rowApplied = true;
    const QString mode = record.mid(3, 1);
    const QString body = record.mid(5);
    // A command that may commit cannot go back once run, so the row is
    // taken before it runs; its mark then commits with the command.
    if (rowMayCommit(mode, body) && !markBefore(row))
        return;

    if (mode == u"D") {
        for (const QString &codcia : companies(true)) {
            QString why;
            const QString command = companyCommand(body, codcia, &why);
            if (command.isEmpty())
                fail(0, why, true);
            else
                execute(command);
            if (m_rowApplied)
                audit(QStringLiteral("Exec D ProcDB: ") + key + u'/' + codcia, false);
        }
    } else if (mode == u"M") {
        if (execute(body))
            audit(QStringLiteral("Exec M ProcDB: ") + key, false);
    } else if (mode == u"X") {
        const QString guid = body.left(kGuidWidth);
        const QString subMode = body.mid(kGuidWidth + 1, 1);
        const QString command = body.mid(kGuidWidth + 3);
        if (guid != SysInfo.GUID || guid.isEmpty())
            return;
        if (subMode == u"D") {
            for (const QString &codcia : companies(false)) {
                QString why;
                const QString perCompany = companyCommand(command, codcia, &why);
                if (perCompany.isEmpty())
                    fail(0, why, true);
                else
                    execute(perCompany);
                audit(QStringLiteral("Exec AX ProcDB: ") + key + u'/' + codcia, false);
            }
        } else if (subMode == u"M" || subMode == u"R") {
            audit(QStringLiteral("Exec AM ProcDB: ") + key, false);
            execute(command);
        }
    }
    // Any other mode letter runs nothing; the row still counts as applied.
}

void ProcdbRun::finish()
{
    // Commit whatever was applied and marked, even on an early end: an open
    // transaction would hold the marks from other sessions.
    if (m_inTransaction) {
        m_inTransaction = false;
        QSqlError error;
        if (!sqlCommit(conn(), &error)) {
            const QString description = sqlErrorText(error);
            sqlRollback(conn());
            // On a cluster: another node committed marks of the same rows first.
            if (error.nativeErrorCode().toInt() == kConflict)
                throw Lost {QStringLiteral("the patch transaction conflicted with another "
                                           "workstation's: ")
                                + description,
                            false};
            qCWarning(lcUpdate).noquote() << "patch transaction did not commit:" << description;
            throw Abort {description};
        }
    }
}

void ProcdbRun::cleanUp()
{
    if (m_inTransaction) {
        m_inTransaction = false;
        QSqlError error;
        if (!sqlCommit(conn(), &error)) {
            qCWarning(lcUpdate).noquote()
                << "patch transaction did not commit:" << sqlErrorText(error);
            sqlRollback(conn());
        }
    }
    m_form.reset();
}

ProcdbResult ProcdbRun::run()
{
    flushKeptAudit(); // rows kept by others come first
    audit(QStringLiteral("Init ProcDB"), true);
    QSqlError error;
    if (!sqlBeginTransaction(conn(), &error))
        fail(error, false);
    m_inTransaction = true;

    QSqlQuery query = sqlSelect(conn(),
                                QStringLiteral("select codigo,posupd,db_cmd,estado from dbpatch "
                                               "where estado <> 'P' order by codigo, posupd"),
                                {}, &error);
    if (!query.isActive())
        fail(error, false);
    std::vector<PatchRow> rows;
    QSet<QString> keys;
    while (query.next()) {
        PatchRow row {query.value(0).toString(), query.value(1).toString(),
                      query.value(2).toString(), query.value(3).toString()};
        // A second waiting row of one code and position is marked with the
        // first (the mark names both), so it would read as taken elsewhere.
        const QString key = (row.codigo + u'.' + row.posupd).toCaseFolded();
        if (keys.contains(key)) {
            qCInfo(lcUpdate).noquote() << "patch" << row.codigo + u'.' + row.posupd
                                       << "waits twice; it runs once";
            continue;
        }
        keys.insert(key);
        rows.push_back(std::move(row));
    }
    query.finish();

    const TableShapes shapes = tableShapes();
    m_batchAudit = shapes.auditTransactional;
    m_keep = shapes.bookkeepingTransactional && !rows.empty()
        && sqlInTransaction(conn()).has_value() && !serverCodeNamesOwnTables();
    qCDebug(lcUpdate) << "marks, version and audit rows kept back:" << m_keep
                      << "audit rows batched:" << m_batchAudit;

    QString notice;
    if (!rows.empty()) {
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            m_form = std::make_unique<frmupdate>();
            m_form->showProgress(48);
        }
        m_allApplied = true;
    }
    const double count = double(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const PatchRow &row = rows[i];
        m_current = &row;
        const QString key = row.codigo + u'.' + row.posupd;
        // Only a new percentage changes what the form shows.
        const int percent = qRound(48 + (double(i + 1) / count) * 45);
        if (m_form && percent != m_form->percent())
            m_form->setPercent(percent);
        if (m_claim && !m_claim->renewIfDue())
            qCWarning(lcUpdate) << "the patch claim was lost; each row is still taken by its mark";
        audit(QStringLiteral("Begin ProcDB: ") + key, false);

        m_rowMayCommit = false;
        m_rowMarked = false;
        applyRow(row);

        if (!m_rowApplied) {
            m_allApplied = false;
            if (m_rowMarked)
                unmark(row);
        } else {
            m_marks.push_back({&row, QDateTime::currentDateTime(), m_pending.size(), m_allApplied,
                               m_rowMarked});
        }
        if (m_allApplied)
            notice = QStringLiteral("Base de datos actualizada: ") + row.codigo
                + QStringLiteral(" Patch: ") + row.posupd;
        audit(QStringLiteral("End ProcDB: ") + key, false);
        settleRow();
    }
    flushAll();
    m_current = nullptr;

    if (m_allApplied) {
        const std::optional<QStringList> admins = administratorIds(conn(), &error);
        if (!admins)
            fail(error, false);
        for (const QString &userid : admins.value_or(QStringList())) {
            if (!sqlExec(conn(),
                         QStringLiteral("insert into sysmsg (tipmsg,usrini,usrfin,detmsg,fecmsg) "
                                        "values (1,?,?,?,?)"),
                         {SysInfo.usrnom, userid, notice, SqlDate(QDateTime::currentDateTime(), 0)},
                         &error))
                fail(error, false);
        }
    }
    finish();
    audit(QStringLiteral("End ProcDB"), true);
    m_form.reset();

    ProcdbResult result;
    result.end = m_failures ? ProcdbResult::CompletedWithFailures : ProcdbResult::Completed;
    result.description = m_lastDescription;
    return result;
}

} // namespace patchrun

QString companyCommand(const QString &body, const QString &codcia, QString *why)
{
    if (!isCompanyCode(codcia)) {
        if (why)
            *why = QStringLiteral("\"%1\" is not a company code").arg(codcia);
        return {};
    }
    const qsizetype at = body.indexOf(u'%');
    if (at < 0) {
        // Running it unchanged once per company would repeat one change N times.
        if (why)
            *why = QStringLiteral("the command has no company placeholder");
        return {};
    }
    return body.left(at) + codcia + body.mid(at + 2);
}

ProcdbResult procdb(Claim *claim)
{
    patchrun::ProcdbRun run(claim);
    try {
        return run.run();
    } catch (const patchrun::Lost &lost) {
        qCInfo(lcUpdate).noquote() << lost.why << "; the rest is left to it";
        run.endLost(lost);
        ProcdbResult result;
        result.description = lost.why;
        return result;
    } catch (const patchrun::Abort &abort) {
        qCWarning(lcUpdate).noquote()
            << "patch procedure ended early:" << withoutQuotedCommand(abort.description);
        run.cleanUp();
        ProcdbResult result;
        result.end = ProcdbResult::Aborted;
        result.description = abort.description;
        return result;
    }
}
