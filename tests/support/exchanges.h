#pragma once

#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// How many exchanges of each kind (reads, and the prepare, run, reset and
// close of prepared statements) a connection's session has had with the
// server so far, read on the connection itself (a SHOW counts as none). A
// prepared read counts as a run and as a read.
inline QMap<QString, qint64> statementExchanges(const QString &connection)
{
    QMap<QString, qint64> counts;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.exec(QStringLiteral("show session status where variable_name in ('Com_select', "
                              "'Com_stmt_prepare', 'Com_stmt_execute', 'Com_stmt_reset', "
                              "'Com_stmt_close', 'Com_update', 'Com_insert')"));
    while (query.next())
        counts[query.value(0).toString()] = query.value(1).toLongLong();
    return counts;
}

// The change of each count from before to after; zeros left out.
inline QMap<QString, qint64> exchangesSince(const QMap<QString, qint64> &before,
                                            const QMap<QString, qint64> &after)
{
    QMap<QString, qint64> changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (const qint64 delta = it.value() - before.value(it.key()))
            changed[it.key()] = delta;
    }
    return changed;
}
