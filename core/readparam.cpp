#include "core/readparam.h"

#include "core/session.h"
#include "core/sqlexec.h"

QString ReadParam(const QString &key)
{
    QSqlQuery query = sqlSelect(QString::fromLatin1(DbConn2),
                                QStringLiteral("select valpar from gblpar where nompar = ?"), {key});
    if (!query.isActive() || !query.next())
        return {};
    return query.value(0).toString();
}

QString CutAtNul(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}
