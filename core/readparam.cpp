#include "core/readparam.h"

#include "core/session.h"
#include "core/sqlexec.h"

#include <vector>

QString ReadParam(const QString &key)
{
    QSqlQuery query = sqlSelect(QString::fromLatin1(DbConn2),
                                QStringLiteral("select valpar from gblpar where nompar = ?"), {key});
    if (!query.isActive() || !query.next())
        return {};
    return query.value(0).toString();
}

QStringList ReadParams(const QStringList &keys)
{
    QStringList values(keys.size());
    if (keys.isEmpty())
        return values;
    // One branch per key, so that each key is compared by the server exactly
    // as ReadParam's "nompar = ?" compares it (collation, trailing blanks).
    QString sql;
    QVariantList bound;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(" union all ");
        sql += QStringLiteral("select %1, valpar from gblpar where nompar = ?").arg(i);
        bound << keys.at(i);
    }
    QSqlQuery query = sqlSelect(QString::fromLatin1(DbConn2), sql, bound);
    std::vector<bool> seen(size_t(keys.size()), false);
    while (query.isActive() && query.next()) {
        const qsizetype at = query.value(0).toLongLong();
        if (at < 0 || at >= keys.size() || seen[size_t(at)])
            continue; // the first row of a key counts, as in ReadParam
        seen[size_t(at)] = true;
        values[at] = query.value(1).toString();
    }
    return values;
}

QString CutAtNul(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}
