/*
 * Answers the questions the patch run puts to the server and to each command before it lets marks,
 * version and audit rows wait for later statements. It reads the storage engine of usrlog, dbpatch
 * and gblpar, searches trigger and routine text for those table names, and classifies commands by
 * their text. transactionGone asks the server directly after an error. Every query goes through
 * conn().
 */
#include "update/procdbchecks.h"

#include "base/connections.h"
#include "core/sqlexec.h"
#include "update/procdbrun.h"
#include "update/updatelog.h"

#include <QRegularExpression>
#include <QSet>

namespace patchrun {

// DbConn1 as a QString; every check here queries that one connection.
QString conn()
{
    return QString::fromLatin1(DbConn1);
}

TableShapes tableShapes()
{
    QSqlQuery query =
        sqlSelect(conn(),
                  QStringLiteral("select table_name, engine from information_schema.tables "
                                 "where table_schema = database() "
                                 "and table_name in ('usrlog','dbpatch','gblpar')"));
    // Only InnoDB tables count; names are lowercased before the contains checks below.
    QSet<QString> transactional;
    while (query.next()) {
        if (query.value(1).toString().compare(u"InnoDB", Qt::CaseInsensitive) == 0)
            transactional.insert(query.value(0).toString().toLower());
    }
    TableShapes shapes;
    shapes.auditTransactional = transactional.contains(QStringLiteral("usrlog"));
    // All three must be transactional to keep bookkeeping back: usrlog InnoDB with gblpar not
    // gives audit batching but no kept marks.
    shapes.bookkeepingTransactional = shapes.auditTransactional
        && transactional.contains(QStringLiteral("dbpatch"))
        && transactional.contains(QStringLiteral("gblpar"));
    return shapes;
}

// Dynamic SQL is not allowed in triggers and functions, so such code names
// the table in its text. Code whose text the server does not show this
// user is not seen.
bool serverCodeNamesOwnTables()
{
    const QString pattern = QStringLiteral("(?i)\\b(usrlog|dbpatch|gblpar)\\b");
    QSqlError error;
    QSqlQuery query =
        sqlSelect(conn(),
                  QStringLiteral("select exists (select 1 from information_schema.triggers "
                                 "where action_statement regexp ?) "
                                 "or exists (select 1 from information_schema.routines "
                                 "where routine_definition regexp ?)"),
                  {pattern, pattern}, &error);
    // No row (the query failed) gives true, so the run writes each row as it happens.
    if (!query.next()) {
        qCWarning(lcUpdate).noquote()
            << "cannot tell whether triggers write the audit or patch tables ("
            << sqlErrorText(error) << "); every row is written as it happens";
        return true;
    }
    return query.value(0).toInt() != 0;
}

bool mayAddServerCode(const QString &command)
{
    static const QRegularExpression create(
        QStringLiteral("\\bcreate\\b.*\\b(trigger|function|procedure)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return create.match(command).hasMatch();
}

bool keepsTransaction(const QString &command)
{
    static const QRegularExpression dml(QStringLiteral("^\\s*(insert|update|delete|replace)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ownTables(QStringLiteral("\\b(dbpatch|gblpar|usrlog)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    // The command must start with DML and name no own table. "update t set a=1; " is true (only
    // blanks after the semicolon), while "delete from t; drop table u" is false.
    if (!dml.match(command).hasMatch() || ownTables.match(command).hasMatch())
        return false;
    // A second statement after the first could be anything.
    const qsizetype semicolon = command.indexOf(u';');
    return semicolon < 0 || command.mid(semicolon + 1).trimmed().isEmpty();
}

bool transactionGone()
{
    // A failed query returns false, so the transaction is taken to be still open.
    QSqlQuery query = sqlSelect(conn(), QStringLiteral("select @@in_transaction"));
    return query.next() && query.value(0).toInt() == 0;
}

} // namespace patchrun
