#include "core/sqlexec.h"

#include "core/corelog.h"

#include <QRegularExpression>
#include <QSqlDatabase>

namespace {

bool run(QSqlQuery &query, const QString &connection, const QString &sql,
         const QVariantList &values, QSqlError *error)
{
    query.setForwardOnly(true);
    bool ok;
    if (values.isEmpty()) {
        // Some statements (SHOW, DDL) cannot be prepared by the server.
        ok = query.exec(sql);
    } else {
        ok = query.prepare(sql);
        if (ok) {
            for (const QVariant &value : values) {
                // The suite writes every text between quotes: a null QString is
                // an empty text, not SQL NULL. Pass QVariant() for NULL.
                if (value.typeId() == QMetaType::QString && value.toString().isNull())
                    query.addBindValue(QStringLiteral(""));
                else
                    query.addBindValue(value);
            }
            ok = query.exec();
        }
    }
    if (!ok) {
        const QSqlError e = query.lastError();
        qCWarning(lcSql).noquote() << "statement failed on" << connection << ":" << e.text()
                                   << "|" << sql;
        if (error)
            *error = e;
    } else if (error) {
        *error = QSqlError();
    }
    return ok;
}

} // namespace

bool sqlExec(const QString &connection, const QString &sql, const QVariantList &values,
             QSqlError *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery query(db);
    return run(query, connection, sql, values, error);
}

QSqlQuery sqlSelect(const QString &connection, const QString &sql, const QVariantList &values,
                    QSqlError *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery query(db);
    run(query, connection, sql, values, error);
    return query;
}

bool isCompanyCode(const QString &codcia)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z]{1,2}$"));
    return pattern.match(codcia).hasMatch();
}

QString companyDatabase(const QString &prefix, const QString &codcia)
{
    if (!isCompanyCode(codcia)) {
        qCWarning(lcSql) << "refusing a company code that is not one:" << codcia;
        return {};
    }
    return prefix + codcia;
}
