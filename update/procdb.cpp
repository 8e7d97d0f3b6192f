#include "update/procdb.h"

#include "base/connections.h"
#include "base/helpers.h"
#include "base/textcodec.h"
#include "core/auditlog.h"
#include "core/corelog.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "update/forms/frmupdate.h"
#include "update/updatelog.h"

#include <QApplication>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Width of the installation identifier of an "X" command.
constexpr int kGuidWidth = 35;

struct PatchRow
{
    QString codigo;
    QString posupd;
    QString dbCmd;
};

// Thrown when an error cannot be recorded: the procedure ends and the error
// goes up to the patch step.
struct Abort
{
    QString description;
};

QString conn()
{
    return QString::fromLatin1(DbConn1);
}

QString describe(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// An audit row kept until the next point where the order of rows and
// effects could show, then sent with the others in one statement.
struct PendingAudit
{
    QString text;
    QDateTime when;
    const PatchRow *row; // current when it was made; null outside the rows
    bool errorRow;
};

// A row applied and not yet marked "P".
struct PendingMark
{
    const PatchRow *row;
    QDateTime when; // when it was done: its fecpro, and the time of a failure to mark it
    size_t auditAt; // where its row's failure rows go among the kept audit rows: before its "End"
    bool raisesVersion; // it extends the unbroken run of applied rows
};

// Rows kept back at most before they are written.
constexpr size_t kKeptRows = 256;
constexpr size_t kKeptAuditRows = 1024;
// Largest number of rows in one insert or one mark.
constexpr size_t kRowsPerStatement = 256;

// What the run writes besides the patch commands, and whether it is
// transactional: only then can those writes wait for a later statement and
// still commit or vanish with the effects they describe.
struct TableShapes
{
    bool auditTransactional = false;
    bool bookkeepingTransactional = false; // usrlog, dbpatch and gblpar
};

TableShapes tableShapes()
{
    QSqlQuery query =
        sqlSelect(conn(),
                  QStringLiteral("select table_name, engine from information_schema.tables "
                                 "where table_schema = database() "
                                 "and table_name in ('usrlog','dbpatch','gblpar')"));
    QSet<QString> transactional;
    while (query.next()) {
        if (query.value(1).toString().compare(u"InnoDB", Qt::CaseInsensitive) == 0)
            transactional.insert(query.value(0).toString().toLower());
    }
    TableShapes shapes;
    shapes.auditTransactional = transactional.contains(QStringLiteral("usrlog"));
    shapes.bookkeepingTransactional = shapes.auditTransactional
        && transactional.contains(QStringLiteral("dbpatch"))
        && transactional.contains(QStringLiteral("gblpar"));
    return shapes;
}

// Whether a patch command surely neither commits implicitly nor touches what
// the run keeps back: a single INSERT, UPDATE, DELETE or REPLACE that names
// none of the run's own tables. Anything else may commit.
bool keepsTransaction(const QString &command)
{
    static const QRegularExpression dml(QStringLiteral("^\\s*(insert|update|delete|replace)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ownTables(QStringLiteral("\\b(dbpatch|gblpar|usrlog)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (!dml.match(command).hasMatch() || ownTables.match(command).hasMatch())
        return false;
    // A second statement after the first could be anything.
    const qsizetype semicolon = command.indexOf(u';');
    return semicolon < 0 || command.mid(semicolon + 1).trimmed().isEmpty();
}

// An error answer does not say whether the server took the whole
// transaction back with the statement (a deadlock does): ask.
bool transactionGone()
{
    QSqlQuery query = sqlSelect(conn(), QStringLiteral("select @@in_transaction"));
    return query.next() && query.value(0).toInt() == 0;
}

// Pieces of at most kRowsPerStatement rows; above a few rows each a power
// of two, so that a few prepared statements serve every batch.
size_t pieceSize(size_t remaining)
{
    if (remaining <= 8)
        return remaining;
    size_t size = 1;
    while (size * 2 <= remaining && size * 2 <= kRowsPerStatement)
        size *= 2;
    return size;
}

class ProcdbRun
{
public:
    ProcdbResult run();
    // After an early end: commit what was applied, close the form.
    void cleanUp();

private:
    void fail(qint32 sysErr, const QString &description, bool rowFails)
    {
        fail(m_current, sysErr, description, rowFails);
    }
    void fail(const QSqlError &error, bool rowFails)
    {
        fail(m_current, error.nativeErrorCode().toInt(), describe(error), rowFails);
    }
    void fail(const PatchRow *row, qint32 sysErr, const QString &description, bool rowFails);
    void record(const PatchRow *row, qint32 sysErr, const QString &description, bool rowFails);
    void failKept(std::vector<PendingMark> &marks, size_t at, const QSqlError &error);
    void audit(const QString &text, bool outsideRows);
    void flushAll();
    void flushAudit();
    void writeMarks(std::vector<PendingMark> &marks);
    void writeVersion(std::vector<PendingMark> &marks);
    SqlStatement &markStatement(size_t width);
    bool writeAuditRows(const std::vector<PendingAudit> &rows, size_t from, size_t count,
                        QSqlError *error);
    void dropKept();
    void applyRow(const PatchRow &row);
    void settleRow();
    QStringList companies(bool activeOnly);
    bool execute(const QString &command);
    void finish();

    bool m_inTransaction = false;
    std::unique_ptr<frmupdate> m_form;
    const PatchRow *m_current = nullptr;
    bool m_rowApplied = false;
    bool m_allApplied = false;
    int m_failures = 0;
    QString m_lastDescription;

    // Several audit rows go in one statement only where a failed statement
    // leaves no row behind (a transactional usrlog); then each is tried alone.
    bool m_batchAudit = false;
    // Marks, the version and audit rows wait for a later statement only
    // where all of them are transactional and the server tells whether the
    // session's transaction still stands.
    bool m_keep = false;
    bool m_rowMayCommit = false; // the current row ran a command that may commit
    std::vector<PendingAudit> m_pending;
    std::vector<PendingMark> m_marks;
    std::map<size_t, SqlStatement> m_auditStatements; // by row count
    std::map<size_t, SqlStatement> m_markStatements; // by row count
    SqlStatement m_version {
        conn(), QStringLiteral("update gblpar set valpar = ? where nompar = 'database'")};
};

// Fills the error context and counts the failure; outside the rows the
// procedure ends.
void ProcdbRun::record(const PatchRow *row, qint32 sysErr, const QString &description,
                       bool rowFails)
{
    ErrInfo.ErrNum = 111;
    ErrInfo.SysErr = sysErr;
    ErrInfo.ErrDesc = description;
    ErrInfo.ErrTxt.clear();
    ErrInfo.ErrPrc = QStringLiteral("dbupdate");
    ErrInfo.ErrMod = QStringLiteral("procdb");
    ++m_failures;
    m_lastDescription = description;
    if (rowFails)
        m_rowApplied = false;
    if (!row)
        throw Abort {description};
    qCWarning(lcUpdate).noquote() << "patch" << row->codigo + u'.' + row->posupd
                                  << "failed:" << description;
}

PendingAudit errorRow(const PatchRow *row, const QString &description, const QDateTime &when)
{
    return {QStringLiteral("Error on update ProcDB ") + row->codigo + u'.' + row->posupd + u' '
                + description,
            when, row, true};
}

void ProcdbRun::fail(const PatchRow *row, qint32 sysErr, const QString &description, bool rowFails)
{
    record(row, sysErr, description, rowFails);
    // What was done before the failure is written before its error row.
    flushAll();
    m_pending.push_back(errorRow(row, description, QDateTime::currentDateTime()));
    flushAudit();
}

// A failure found while writing kept rows: recorded as if it had happened
// when the row was marked, its error row in the place it would have had.
void ProcdbRun::failKept(std::vector<PendingMark> &marks, size_t at, const QSqlError &error)
{
    const PendingMark &mark = marks[at];
    const QString description = describe(error);
    record(mark.row, error.nativeErrorCode().toInt(), description, false);
    m_pending.insert(m_pending.begin() + qsizetype(mark.auditAt),
                     errorRow(mark.row, description, mark.when));
    for (size_t i = at + 1; i < marks.size(); ++i)
        ++marks[i].auditAt;
}

void ProcdbRun::audit(const QString &text, bool outsideRows)
{
    // Outside the rows no row is current, so a failure ends the procedure.
    Q_ASSERT(!outsideRows || !m_current);
    m_pending.push_back({text, QDateTime::currentDateTime(), m_current, false});
    if (outsideRows)
        flushAll();
}

bool ProcdbRun::writeAuditRows(const std::vector<PendingAudit> &rows, size_t from, size_t count,
                               QSqlError *error)
{
    QVariantList values;
    for (size_t i = from; i < from + count; ++i)
        values += auditValues(rows[i].text, rows[i].when);
    auto it = m_auditStatements.find(count);
    if (it == m_auditStatements.end())
        it = m_auditStatements.try_emplace(count, conn(), auditInsertSql(int(count))).first;
    return it->second.exec(values, error);
}

// Writes what was kept back: the marks, the version, then the audit rows
// (with the error rows of marks or versions that failed in their places).
void ProcdbRun::flushAll()
{
    if (!m_marks.empty()) {
        std::vector<PendingMark> marks;
        marks.swap(m_marks);
        writeMarks(marks);
        writeVersion(marks);
    }
    flushAudit();
}

SqlStatement &ProcdbRun::markStatement(size_t width)
{
    auto it = m_markStatements.find(width);
    if (it == m_markStatements.end()) {
        QString in = QStringLiteral("?");
        for (size_t i = 1; i < width; ++i)
            in += QStringLiteral(",?");
        it = m_markStatements
                 .try_emplace(width, conn(),
                              QStringLiteral("update dbpatch set estado = 'P', fecpro = ? "
                                             "where codigo = ? and posupd in (")
                                  + in + u')')
                 .first;
    }
    return it->second;
}

// Marks the kept rows "P": consecutive rows of one codigo marked within the
// same second in one statement. A statement the server refuses is tried
// again row by row, so the failure falls on the row it belongs to.
void ProcdbRun::writeMarks(std::vector<PendingMark> &marks)
{
    size_t first = 0;
    while (first < marks.size()) {
        const QString codigo = marks[first].row->codigo;
        const QString fecpro = SqlDate(marks[first].when, 0);
        size_t end = first + 1;
        while (end < marks.size() && end - first < kRowsPerStatement
               && marks[end].row->codigo == codigo && SqlDate(marks[end].when, 0) == fecpro)
            ++end;
        // Padded with the last position again to a size a kept statement serves.
        size_t width = 1;
        while (width < end - first)
            width *= 2;
        QVariantList values {fecpro, codigo};
        for (size_t i = 0; i < width; ++i)
            values << marks[std::min(first + i, end - 1)].row->posupd;
        const bool inTransaction = sqlInTransaction(conn()).value_or(false);
        QSqlError error;
        if (markStatement(width).exec(values, &error)) {
            first = end;
            continue;
        }
        if (inTransaction && transactionGone()) {
            // The server rolled the transaction back, and with it the kept
            // rows' effects and every mark before: they wait for the next start.
            const PendingMark failed = marks[first];
            marks.clear();
            dropKept();
            record(failed.row, error.nativeErrorCode().toInt(), describe(error), false);
            m_pending.push_back(errorRow(failed.row, describe(error), failed.when));
            m_allApplied = false;
            return;
        }
        for (size_t i = first; i < end; ++i) {
            QSqlError rowError;
            if (markStatement(1).exec({SqlDate(marks[i].when, 0), codigo, marks[i].row->posupd},
                                      &rowError))
                continue;
            failKept(marks, i, rowError);
            // A row not marked ends the unbroken run of applied rows.
            m_allApplied = false;
            for (size_t j = i; j < marks.size(); ++j)
                marks[j].raisesVersion = false;
        }
        first = end;
    }
}

// Raises the version to the last kept row of the unbroken run. When the
// server refuses, every such row tries again in turn, as each would have.
void ProcdbRun::writeVersion(std::vector<PendingMark> &marks)
{
    auto last = std::find_if(marks.rbegin(), marks.rend(),
                             [](const PendingMark &m) { return m.raisesVersion; });
    if (last == marks.rend())
        return;
    const auto key = [](const PendingMark &m) {
        return m.row->codigo + u'.' + m.row->posupd;
    };
    if (m_version.exec({key(*last)}))
        return;
    for (size_t i = 0; i < marks.size(); ++i) {
        QSqlError error;
        if (marks[i].raisesVersion && !m_version.exec({key(marks[i])}, &error))
            failKept(marks, i, error);
    }
}

// Writes the kept rows in order. A row the server refuses is recorded
// as if it had been written alone: its error row follows it, and when that
// cannot be written either the procedure ends.
void ProcdbRun::flushAudit()
{
    Q_ASSERT(m_marks.empty());
    if (m_pending.empty())
        return;
    std::vector<PendingAudit> pending;
    pending.swap(m_pending);
    size_t from = 0;
    while (from < pending.size()) {
        const size_t count = m_batchAudit ? pieceSize(pending.size() - from) : 1;
        if (count > 1 && writeAuditRows(pending, from, count, nullptr)) {
            from += count;
            continue;
        }
        for (size_t i = from; i < from + count; ++i) {
            QSqlError error;
            if (writeAuditRows(pending, i, 1, &error))
                continue;
            const PendingAudit &row = pending[i];
            qCWarning(lcAudit).noquote() << "audit row dropped:" << row.text;
            if (row.errorRow)
                throw Abort {ErrInfo.ErrDesc};
            // An audit row never decides whether its patch row applied.
            fail(row.row, error.nativeErrorCode().toInt(), describe(error), false);
        }
        from += count;
    }
}

// The server rolled the transaction back: what was kept went with it, as it
// would have had it been written.
void ProcdbRun::dropKept()
{
    qCWarning(lcUpdate).noquote() << "the patch transaction was rolled back; dropping"
                                  << m_marks.size() << "marks and" << m_pending.size()
                                  << "audit rows with it";
    m_marks.clear();
    m_pending.clear();
}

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
    if (sqlExecCommand(conn(), command, &error))
        return true;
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
                << "the patch transaction could not be begun again:" << describe(error);
    }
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
            const QString description = describe(error);
            qCWarning(lcUpdate).noquote() << "patch transaction did not commit:" << description;
            sqlRollback(conn());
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
            qCWarning(lcUpdate).noquote() << "patch transaction did not commit:" << describe(error);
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
    const TableShapes shapes = tableShapes();
    m_batchAudit = shapes.auditTransactional;
    m_keep = shapes.bookkeepingTransactional && sqlInTransaction(conn()).has_value();
    qCDebug(lcUpdate) << "marks, version and audit rows kept back:" << m_keep
                      << "audit rows batched:" << m_batchAudit;

    QSqlQuery query = sqlSelect(conn(),
                                QStringLiteral("select codigo,posupd,db_cmd from dbpatch "
                                               "where estado <> 'P' order by codigo, posupd"),
                                {}, &error);
    if (!query.isActive())
        fail(error, false);
    std::vector<PatchRow> rows;
    while (query.next())
        rows.push_back(
            {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    query.finish();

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
        audit(QStringLiteral("Begin ProcDB: ") + key, false);

        m_rowMayCommit = false;
        applyRow(row);

        if (!m_rowApplied)
            m_allApplied = false;
        else
            m_marks.push_back({&row, QDateTime::currentDateTime(), m_pending.size(), m_allApplied});
        if (m_allApplied)
            notice = QStringLiteral("Base de datos actualizada: ") + row.codigo
                + QStringLiteral(" Patch: ") + row.posupd;
        audit(QStringLiteral("End ProcDB: ") + key, false);
        settleRow();
    }
    flushAll();
    m_current = nullptr;

    if (m_allApplied) {
        QSqlQuery admins = sqlSelect(conn(),
                                     QStringLiteral("select userid from usuarios "
                                                    "where admin = 1 and userid > 01000"),
                                     {}, &error);
        if (!admins.isActive())
            fail(error, false);
        QStringList ids;
        while (admins.next())
            ids << admins.value(0).toString();
        for (const QString &userid : ids) {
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

} // namespace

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

ProcdbResult procdb()
{
    ProcdbRun run;
    try {
        return run.run();
    } catch (const Abort &abort) {
        qCWarning(lcUpdate).noquote() << "patch procedure ended early:" << abort.description;
        run.cleanUp();
        ProcdbResult result;
        result.end = ProcdbResult::Aborted;
        result.description = abort.description;
        return result;
    }
}
