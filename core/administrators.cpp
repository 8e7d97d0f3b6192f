#include "core/administrators.h"

#include "core/sqlexec.h"

std::optional<QStringList> administratorIds(const QString &connection, QSqlError *error)
{
    // The server compares the text column with the number: the id read as a
    // number, as the users' ids have always been compared here.
    QSqlQuery admins = sqlSelect(connection,
                                 QStringLiteral("select userid from usuarios "
                                                "where admin = 1 and userid > 01000 "
                                                "order by userid"),
                                 {}, error);
    if (!admins.isActive())
        return std::nullopt;
    QStringList ids;
    while (admins.next())
        ids << admins.value(0).toString();
    return ids;
}
