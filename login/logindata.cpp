/*
 * Reads the login form's company and user lists and their pictures through the second connection.
 * Each list reader binds its values, skips rows whose shown name is NULL and returns the rows it
 * got, which is an empty list when the query failed. The last three helpers choose the preselected
 * user and build or trim the version line without touching the database.
 */
#include "login/logindata.h"

#include "base/connections.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "login/loginlog.h"

namespace {

QString conn2()
{
    return QString::fromLatin1(DbConn2);
}

// Only a NULL name gives no entry: the keys are held apart from the name,
// so a long one cannot shift them.
bool listable(const QVariant &name)
{
    return !name.isNull();
}

std::optional<QByteArray> picture(const QString &sql, const QString &key)
{
    // No error object is asked for, so a failed read gives nullopt without a log line here.
    QSqlQuery query = sqlSelect(conn2(), sql, {key});
    if (!query.isActive())
        return std::nullopt;
    if (!query.next()) {
        qCDebug(lcLogin) << "no row for the picture of" << key;
        return std::nullopt;
    }
    const QVariant value = query.value(0);
    // NULL and zero-length bytes both mean no picture.
    if (value.isNull())
        return std::nullopt;
    QByteArray bytes = value.toByteArray();
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace

QList<CompanyEntry> loginCompanies()
{
    QString sql = QStringLiteral("select codcia,nomcia,apocia from empresa where estado = 1");
    QVariantList values;
    // InstallMode 1 and 2 keep only this installation's GUID. Any other mode lists every active
    // company.
    if (SysInfo.InstallMode == 1 || SysInfo.InstallMode == 2) {
        sql += QStringLiteral(" and guid = ?");
        values << SysInfo.GUID;
    }
    sql += QStringLiteral(" order by codcia ");

    QList<CompanyEntry> companies;
    QSqlQuery query = sqlSelect(conn2(), sql, values);
    // isActive is checked on each turn, so a failed query ends the loop at once with an empty
    // list.
    while (query.isActive() && query.next()) {
        const QVariant apocia = query.value(2);
        if (!listable(apocia)) {
            qCDebug(lcLogin) << "company" << query.value(0).toString() << "has no short name";
            continue;
        }
        // Filled in the struct's field order: apocia, codcia, nomcia.
        companies.append({apocia.toString(), query.value(0).toString(), query.value(1).toString()});
    }
    return companies;
}

QList<UserEntry> companyUsers(const QString &codcia)
{
    QList<UserEntry> users;
    // Joins users to their access rows on the user id. Grouping by userid gives one row per user
    // even when the user has several access rows.
    QSqlQuery query = sqlSelect(conn2(),
                                QStringLiteral("select u.usrnom,u.userid from usuarios u, accglb c "
                                               "where c.codusr = u.userid and codcia = ? "
                                               "and u.estado = 1 and c.estado = 1 "
                                               "group by u.userid"),
                                {codcia});
    while (query.isActive() && query.next()) {
        const QVariant usrnom = query.value(0);
        if (!listable(usrnom)) {
            qCDebug(lcLogin) << "user" << query.value(1).toString() << "has no name";
            continue;
        }
        users.append({usrnom.toString(), query.value(1).toString()});
    }
    return users;
}

std::optional<QByteArray> companyPicture(const QString &codcia)
{
    return picture(QStringLiteral("select image from empresa where codcia = ?"), codcia);
}

std::optional<QByteArray> userPicture(const QString &userid)
{
    return picture(QStringLiteral("select image from usuarios where userid = ?"), userid);
}

int preselectedUser(const QList<UserEntry> &users, const QString &lastUser)
{
    if (users.isEmpty())
        return -1;
    // The search stops at the first match, so with duplicate ids the earlier entry wins.
    for (qsizetype i = 0; i < users.size(); ++i) {
        if (users[i].userid == lastUser)
            return int(i);
    }
    // When no entry matches lastUser, the first one is selected.
    return 0;
}

QString versionLine(const QString &productName, const QString &appVer)
{
    // The two literals leave a double space: ("Pro", "2.1") gives "Pro -  Version 2.1".
    return productName + QStringLiteral(" - ") + QStringLiteral(" Version ") + appVer;
}

QString versionWithoutProduct(const QString &line, const QString &productName)
{
    // Skips the product's length plus 2 characters. From "Pro -  Version 2.1" with "Pro" this
    // returns "  Version 2.1", leading spaces kept.
    return line.mid(productName.size() + 2);
}
