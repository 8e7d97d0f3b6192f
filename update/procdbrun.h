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

namespace patchrun {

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
};

// Rows kept back at most before they are written.
constexpr size_t kKeptRows = 256;
constexpr size_t kKeptAuditRows = 1024;
// Largest number of rows in one insert or one mark.
constexpr size_t kRowsPerStatement = 256;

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
        fail(m_current, error.nativeErrorCode().toInt(), sqlErrorText(error), rowFails);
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

} // namespace patchrun
