// The run's bookkeeping: failures, and the marks, version and audit rows
// it keeps back and writes together.
#include "update/procdbrun.h"

#include "base/helpers.h"
#include "core/auditlog.h"
#include "core/corelog.h"
#include "core/session.h"
#include "update/procdbchecks.h"
#include "update/updatelog.h"

#include <QSet>

#include <algorithm>

namespace patchrun {

namespace {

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

PendingAudit errorRow(const PatchRow *row, const QString &description, const QDateTime &when)
{
    return {QStringLiteral("Error on update ProcDB ") + row->codigo + u'.' + row->posupd + u' '
                + description,
            when, row, true};
}

} // namespace

// Fills the error context and counts the failure; outside the rows the
// procedure ends.
void ProcdbRun::record(const PatchRow *row, qint32 sysErr, const QString &description,
                       bool rowFails)
{
    // Rolled back by a conflict: another workstation's work on the same rows
    // won, nothing of this transaction stands, and no failure is recorded.
    if (sysErr == kConflict && m_inTransaction)
        lost(QStringLiteral("the patch transaction conflicted with another workstation's: ")
                 + description,
             true);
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
                                  << "failed:" << withoutQuotedCommand(description);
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
    const QString description = sqlErrorText(error);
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
                                             "where codigo = ? and estado <> 'P' and posupd in (")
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
        // A row marked before its command needs no second mark.
        if (marks[first].marked) {
            ++first;
            continue;
        }
        const QString codigo = marks[first].row->codigo;
        const QString fecpro = SqlDate(marks[first].when, 0);
        size_t end = first + 1;
        while (end < marks.size() && end - first < kRowsPerStatement && !marks[end].marked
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
        SqlStatement &mark = markStatement(width);
        if (mark.exec(values, &error)) {
            QSet<QString> positions;
            for (size_t i = first; i < end; ++i)
                positions.insert(marks[i].row->posupd.toCaseFolded());
            // Fewer rows marked than applied: another workstation marked
            // some since they were read, so it ran them too.
            if (mark.affectedRows() < qint64(positions.size()))
                keptRowsTakenElsewhere(marks[first], inTransaction);
            first = end;
            continue;
        }
        const int code = error.nativeErrorCode().toInt();
        if (code == kConflict || code == kLockWaitTimeout)
            lost(QStringLiteral("patch %1 is being marked by another workstation").arg(codigo),
                 true);
        if (inTransaction && transactionGone()) {
            // The server rolled the transaction back, and with it the kept
            // rows' effects and every mark before: they wait for the next start.
            const PendingMark failed = marks[first];
            marks.clear();
            dropKept();
            record(failed.row, error.nativeErrorCode().toInt(), sqlErrorText(error), false);
            m_pending.push_back(errorRow(failed.row, sqlErrorText(error), failed.when));
            m_allApplied = false;
            return;
        }
        for (size_t i = first; i < end; ++i) {
            QSqlError rowError;
            if (markStatement(1).exec({SqlDate(marks[i].when, 0), codigo, marks[i].row->posupd},
                                      &rowError)) {
                if (markStatement(1).affectedRows() == 0)
                    keptRowsTakenElsewhere(marks[i], inTransaction);
                continue;
            }
            failKept(marks, i, rowError);
            // A row not marked ends the unbroken run of applied rows.
            m_allApplied = false;
            for (size_t j = i; j < marks.size(); ++j)
                marks[j].raisesVersion = false;
        }
        first = end;
    }
}

// Rows this run applied were marked by another workstation meanwhile. While
// the transaction stands their effects go back with it; otherwise they
// stay (a command committed them) and the log says so.
void ProcdbRun::keptRowsTakenElsewhere(const PendingMark &mark, bool inTransaction)
{
    const QString key = mark.row->codigo + u'.' + mark.row->posupd;
    if (inTransaction && !transactionGone())
        lost(QStringLiteral("patch rows up to %1 were applied by another workstation").arg(key),
             true);
    qCWarning(lcUpdate).noquote() << "patch rows up to" << key
                                  << "were applied here and by another workstation";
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
    QSqlError whole;
    if (m_version.exec({key(*last)}, &whole))
        return;
    // Tried again row by row after a conflict, the version would go up
    // without the work rolled back with it.
    endOnConflict(whole);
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
        if (count > 1) {
            QSqlError error;
            if (writeAuditRows(pending, from, count, &error)) {
                from += count;
                continue;
            }
            // After a conflict the rows describe work the server took back:
            // written one by one they would stand without it.
            endOnConflict(error);
        }
        for (size_t i = from; i < from + count; ++i) {
            QSqlError error;
            if (writeAuditRows(pending, i, 1, &error))
                continue;
            endOnConflict(error);
            const PendingAudit &row = pending[i];
            qCWarning(lcAudit).noquote() << "audit row dropped:" << row.text;
            if (row.errorRow)
                throw Abort {ErrInfo.ErrDesc};
            // An audit row never decides whether its patch row applied.
            fail(row.row, error.nativeErrorCode().toInt(), sqlErrorText(error), false);
        }
        from += count;
    }
}

void ProcdbRun::endOnConflict(const QSqlError &error)
{
    if (m_inTransaction && error.nativeErrorCode().toInt() == kConflict)
        lost(QStringLiteral("the patch transaction conflicted with another workstation's: ")
                 + sqlErrorText(error),
             true);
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

} // namespace patchrun
