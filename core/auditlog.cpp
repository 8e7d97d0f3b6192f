/*
 * Writes usrlog audit rows on DbConn1, either at once or kept in a process-wide queue and written
 * later. writeAudit flushes the kept rows before its own, so they land in the order kept, each
 * stamped with the time it was kept. auditInsertSql and auditValues build the multi-row insert and
 * its four bound values per row for writers that batch rows themselves.
 */
#include "core/auditlog.h"

#include "core/corelog.h"
#include "core/session.h"
#include "core/sqlexec.h"

#include <vector>

namespace {

struct KeptRow
{
    QString detqry;
    QDateTime when;
};

std::vector<KeptRow> &keptRows()
{
    static std::vector<KeptRow> rows;
    return rows;
}

bool insertRow(const QString &detqry, const QDateTime &when, QSqlError *error)
{
    const bool ok =
        sqlExec(QString::fromLatin1(DbConn1), auditInsertSql(1), auditValues(detqry, when), error);
    if (!ok)
        qCWarning(lcAudit).noquote() << "audit row dropped:" << detqry;
    return ok;
}

} // namespace

void writeAuditLater(const QString &detqry)
{
    keptRows().push_back({detqry, QDateTime::currentDateTime()});
}

void flushKeptAudit()
{
    std::vector<KeptRow> rows;
    // Swapping empties the queue before any insert, so a row that fails is logged and dropped, not
    // kept for another try.
    rows.swap(keptRows());
    for (const KeptRow &row : rows)
        insertRow(row.detqry, row.when, nullptr);
}

bool writeAudit(const QString &detqry, QSqlError *error)
{
    return writeAudit(detqry, QDateTime::currentDateTime(), error);
}

bool writeAudit(const QString &detqry, const QDateTime &when, QSqlError *error)
{
    flushKeptAudit();
    return insertRow(detqry, when, error);
}

QString auditInsertSql(int rows)
{
    QString sql =
        QStringLiteral("insert into usrlog (usrfec,iporig,detlog,detqry) values (?,?,?,?)");
    // E.g. rows 3 gives three "(?,?,?,?)" groups; rows 0 and 1 both give one.
    for (int i = 1; i < rows; ++i)
        sql += QStringLiteral(",(?,?,?,?)");
    return sql;
}

QVariantList auditValues(const QString &detqry, const QDateTime &when)
{
    // The order matches the column list: usrfec, iporig, detlog, detqry.
    return {when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), SysInfo.IPOrig,
            SysInfo.WinUser + u'/' + SysInfo.Computer, detqry};
}
