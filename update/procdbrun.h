#pragma once

// The patch procedure's run, shared by its files: what it keeps back and
// the class that applies the rows.

#include "core/sqlexec.h"
#include "update/forms/frmupdate.h"
#include "update/procdb.h"

#include <QDateTime>
#include <QSqlError>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class Claim;

namespace patchrun {

struct PatchRow
{
    QString codigo;
    QString posupd;
    QString dbCmd;
    QString estado; // as read: what an undone mark goes back to
};

// Thrown when an error cannot be recorded: the procedure ends and the error
// goes up to the patch step.
struct Abort
{
    QString description;
};

// Thrown when another workstation turned out to be applying the same rows
// (its claim expired under it, or it took over ours): this run stops, the
// other one goes on. rollBack: what this run did since its last commit
// repeats rows the other one applied, and goes back.
struct Lost
{
    QString why;
    bool rollBack;
};

// The connection the procedure works on.
QString conn();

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
    bool marked = false; // marked before its command ran (a command that may commit)
};

// Server errors of two sessions that want the same rows: a deadlock (on a
// cluster also a certification conflict) and a lock wait that timed out.
constexpr int kConflict = 1213;
constexpr int kLockWaitTimeout = 1205;

// Rows kept back at most before they are written.
constexpr size_t kKeptRows = 256;
constexpr size_t kKeptAuditRows = 1024;
// Largest number of rows in one insert or one mark.
constexpr size_t kRowsPerStatement = 256;

class ProcdbRun
{
public:
    explicit ProcdbRun(Claim *claim = nullptr) : m_claim(claim) {}
    ProcdbResult run();
    // After an early end: commit what was applied, close the form.
    void cleanUp();
    // After a Lost: commit or roll back as it says, close the form.
    void endLost(const Lost &lost);

private:
    void fail(qint32 sysErr, const QString &description, bool rowFails)
    {
        fail(m_current, sysErr, description, rowFails);
    }
    void fail(const QSqlError &error, bool rowFails)
    {
        fail(m_current, error.nativeErrorCode().toInt(), sqlErrorText(error), rowFails);
    }
    void fail(const PatchRow *row, qint32 sysErr, const QString &description, bool rowFails);
    void record(const PatchRow *row, qint32 sysErr, const QString &description, bool rowFails);
    void failKept(std::vector<PendingMark> &marks, size_t at, const QSqlError &error);
    void audit(const QString &text, bool outsideRows);
    void flushAll();
    void flushAudit();
    void writeMarks(std::vector<PendingMark> &marks);
    void keptRowsTakenElsewhere(const PendingMark &mark, bool inTransaction);
    void writeVersion(std::vector<PendingMark> &marks);
    SqlStatement &markStatement(size_t width);
    bool writeAuditRows(const std::vector<PendingAudit> &rows, size_t from, size_t count,
                        QSqlError *error);
    void dropKept();
    // A statement refused with 1213 inside the transaction: the server took
    // the whole transaction back, so the run ends as when another
    // workstation took its rows (Lost).
    void endOnConflict(const QSqlError &error);
    void applyRow(const PatchRow &row);
    bool rowMayCommit(const QString &mode, const QString &body) const;
    bool markBefore(const PatchRow &row);
    void unmark(const PatchRow &row);
    [[noreturn]] void lost(const QString &why, bool rollBack);
    void settleRow();
    QStringList companies(bool activeOnly);
    bool execute(const QString &command);
    void finish();

    Claim *m_claim = nullptr;
    bool m_inTransaction = false;
    bool m_rowMarked = false; // the current row was marked before its command
    QString m_markFecpro; // ...with this fecpro: an undone mark names it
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

} // namespace patchrun
