/*
 * Lists the ten tables the program needs and reports which of them the database of a named
 * connection does not show.
 */
#include "base/schemacheck.h"

#include <QSqlDatabase>

QStringList requiredTables()
{
    return {QStringLiteral("gblpar"),  QStringLiteral("empresa"), QStringLiteral("usuarios"),
            QStringLiteral("accglb"),  QStringLiteral("modules"), QStringLiteral("usrlog"),
            QStringLiteral("sysmsg"),  QStringLiteral("backgnd"), QStringLiteral("talclima"),
            QStringLiteral("talrss")};
}

QStringList missingTables(const QString &connection)
{
    // The connection is looked up without opening it; the names are then matched regardless of
    // case.
    const QStringList present = QSqlDatabase::database(connection, false).tables();
    QStringList missing;
    for (const QString &table : requiredTables()) {
        if (!present.contains(table, Qt::CaseInsensitive))
            missing << table;
    }
    return missing;
}
