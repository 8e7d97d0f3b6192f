/*
 * Reads what the support form shows from two database connections: server variables and the
 * session's TLS cipher come through the first, and the suite's own tables (gblpar, empresa,
 * modules) through the second. Each reader runs one query through sqlSelect, logs to lcInfo when
 * it fails and returns std::nullopt, or an empty list for the module list, so the form can leave
 * that field blank. The text helpers at the end only build display strings from values already
 * read and touch no database.
 */
#include "info/supportdata.h"

#include "base/connections.h"
#include "core/sqlexec.h"
#include "info/infolog.h"

#include <QSqlError>

namespace {

// Both connection names come from the DbConn1 and DbConn2 byte constants and are read as Latin-1
// on every call.
QString conn1()
{
    return QString::fromLatin1(DbConn1);
}

QString conn2()
{
    return QString::fromLatin1(DbConn2);
}

// The first column of the first row; nothing when the read failed or found no row.
std::optional<QVariant> firstValue(const QString &sql, const QVariantList &values, const char *what)
{
    // A failed statement and an empty result are logged differently, but both give nullopt, so a
    // caller cannot tell them apart.
    QSqlError error;
    QSqlQuery query = sqlSelect(conn2(), sql, values, &error);
    if (!query.isActive()) {
        qCWarning(lcInfo).noquote() << "cannot read" << what << ":" << error.text();
        return std::nullopt;
    }
    if (!query.next()) {
        qCWarning(lcInfo) << "no row for" << what;
        return std::nullopt;
    }
    // A NULL column still comes back as a held QVariant, so each caller decides what NULL means.
    return query.value(0);
}

} // namespace

std::optional<ServerVariables> serverVariables()
{
    // SHOW takes no parameters: it runs as a plain statement.
    QSqlError error;
    QSqlQuery query = sqlSelect(conn1(), QStringLiteral("show variables"), {}, &error);
    if (!query.isActive()) {
        qCWarning(lcInfo).noquote() << "cannot read the server variables:" << error.text();
        return std::nullopt;
    }
    ServerVariables vars;
    // Each wanted name maps to a pointer to a ServerVariables member, so one loop can fill any of
    // the four fields. SHOW VARIABLES gives the name in column 0 and the value in column 1.
    const std::pair<const char *, QString ServerVariables::*> wanted[] = {
        {"version", &ServerVariables::version},
        {"version_compile_machine", &ServerVariables::compileMachine},
        {"version_compile_os", &ServerVariables::compileOs},
        {"have_ssl", &ServerVariables::haveSsl},
    };
    while (query.next()) {
        const QString name = query.value(0).toString();
        // Every row is checked against all four names. A name the server lists twice leaves the
        // later value.
        for (const auto &[variable, field] : wanted) {
            if (name == QLatin1String(variable))
                vars.*field = query.value(1).toString();
        }
    }
    return vars;
}

std::optional<QString> connectionCipher()
{
    // A session variable: it must be asked on the connection itself.
    QSqlError error;
    QSqlQuery query =
        sqlSelect(conn1(), QStringLiteral("show session status like 'Ssl_cipher'"), {}, &error);
    if (!query.isActive()) {
        qCWarning(lcInfo).noquote() << "cannot read the connection's cipher:" << error.text();
        return std::nullopt;
    }
    // A failed query gives nullopt, and no row gives an empty string. connectionCipherText turns
    // these into nothing and "not encrypted".
    return query.next() ? query.value(1).toString() : QString();
}

QString connectionCipherText(const std::optional<QString> &cipher)
{
    if (!cipher)
        return {};
    // For a cipher "X" the result is ", connection: X". An empty cipher gives ", connection: not
    // encrypted".
    return QStringLiteral(", connection: ")
        + (cipher->isEmpty() ? QStringLiteral("not encrypted") : *cipher);
}

std::optional<QString> suiteDatabaseVersion()
{
    const auto value =
        firstValue(QStringLiteral("select valpar from gblpar where nompar = ?"),
                   {QStringLiteral("database")}, "the database version (gblpar \"database\")");
    if (!value)
        return std::nullopt;
    // A NULL valpar converts to an empty string, not to nullopt.
    return value->toString();
}

std::optional<qint64> companyCount()
{
    const auto value =
        firstValue(QStringLiteral("select count(codcia) from empresa"), {}, "the company count");
    if (!value)
        return std::nullopt;
    // count() always returns one row, so nullopt here means the read itself failed.
    return value->toLongLong();
}

QList<SupportModule> supportModules(qint16 installMode)
{
    QString sql = QStringLiteral("select codigo,nombre from modules where estado = 1 ");
    // Any other installMode, 0 and 2 included, lists every active module.
    if (installMode == 1)
        sql += QStringLiteral(" and basico = 1");
    sql += QStringLiteral(" order by posicion");

    QList<SupportModule> modules;
    QSqlError error;
    QSqlQuery query = sqlSelect(conn2(), sql, {}, &error);
    if (!query.isActive()) {
        qCWarning(lcInfo).noquote() << "cannot read the module list:" << error.text();
        return modules;
    }
    while (query.next())
        modules.append({query.value(0).toString(), query.value(1).toString()});
    // The list is empty both when the read failed and when no module matched. Only the log tells
    // the two cases apart.
    if (modules.isEmpty())
        qCWarning(lcInfo) << "no module is enabled";
    return modules;
}

std::optional<QByteArray> modulePicture(const QString &codigo)
{
    const auto value = firstValue(QStringLiteral("select image from modules where codigo = ?"),
                                  {codigo}, "the picture of a module");
    // A missing row, a NULL column and zero bytes all count as no picture. A failed read is logged
    // once more here, at info level.
    if (!value || value->isNull() || value->toByteArray().isEmpty()) {
        qCInfo(lcInfo) << "module" << codigo << "has no picture";
        return std::nullopt;
    }
    return value->toByteArray();
}

QString machineText(const QString &computer, const QString &ip)
{
    return computer + QStringLiteral(" (") + ip + QLatin1Char(')');
}

QString databaseTip(const SysInfoRecord &sys)
{
    // Joins the four DbTip fields as 1:2/3:4.
    return sys.DbTip1 + QLatin1Char(':') + sys.DbTip2 + QLatin1Char('/') + sys.DbTip3
        + QLatin1Char(':') + sys.DbTip4;
}
