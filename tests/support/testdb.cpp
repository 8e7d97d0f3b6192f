/*
 * Gives each test a private MariaDB database on the harness server. The constructor names the
 * database and creates it through a temporary admin connection, then loads the schema (and the
 * demo data if asked) over its own named connection; the destructor drops it. exec, scalar and
 * auditTexts run on that named connection. openSessionConnections and closeSessionConnections open
 * and tear down the application's four session connections on the same database, and
 * writeInstallFile produces a talbase.ini that points at it. The port comes from useServerPort
 * when it was set, else from the mariadb fixture's port file.
 */
#include "tests/support/testdb.h"

#include "base/connections.h"
#include "base/textcodec.h"
#include "core/session.h"
#include "tests/support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTextStream>

#include <atomic>

namespace {

// Adds a named QMYSQL connection as root on loopback; with an empty database name no schema is
// selected, which the admin connection needs in order to create one.
QSqlDatabase serverConnection(const QString &name, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(TestDatabase::port());
    db.setUserName(QStringLiteral("root"));
    db.setDatabaseName(database);
    return db;
}

} // namespace

namespace {
// Set by useServerPort; 0 or less means the fixture's port is used.
int g_serverPort = 0;
} // namespace

int TestDatabase::port()
{
    return g_serverPort > 0 ? g_serverPort : testenv::servicePort(QStringLiteral("mariadb"));
}

void TestDatabase::useServerPort(int port)
{
    g_serverPort = port;
}

TestDatabase::TestDatabase(const QString &label, Content content)
{
    // Shared by all instances, so two databases made with the same label in one process still get
    // different names.
    static std::atomic<int> counter{0};
    QString clean = label.toLower();
    clean.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
    // For example, label "Login Test" in process 4242 with counter 0 becomes t_login_test_4242_0;
    // the pid keeps parallel test processes apart.
    m_name = QStringLiteral("t_%1_%2_%3")
                 .arg(clean.left(32))
                 .arg(QCoreApplication::applicationPid())
                 .arg(counter++);
    m_connection = QStringLiteral("test:") + m_name;
    // m_ready stays false on every early return, and isReady reports it.
    if (port() == 0) {
        qWarning("TestDatabase: no MariaDB port in %s", qPrintable(testenv::stateDir()));
        return;
    }
    {
        // The admin handle lives in its own scope so that it is destroyed before removeDatabase,
        // which otherwise finds the connection still in use.
        QSqlDatabase admin = serverConnection(m_connection + QStringLiteral(":admin"), QString());
        if (!admin.open()) {
            qWarning("TestDatabase: %s", qPrintable(admin.lastError().text()));
            return;
        }
        // Drops any leftover database of the same name first; neither result is checked, and if
        // creation failed the schema load below fails.
        QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(m_name));
        QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE `%1`").arg(m_name));
        admin.close();
    }
    QSqlDatabase::removeDatabase(m_connection + QStringLiteral(":admin"));
    QSqlDatabase db = serverConnection(m_connection, m_name);
    if (!db.open()) {
        qWarning("TestDatabase: %s", qPrintable(db.lastError().text()));
        return;
    }
    // The demo data needs the schema, so it is loaded only after the schema loaded successfully.
    m_ready = loadFile(testenv::sourceDir() + QStringLiteral("/db/schema.sql"));
    if (m_ready && content == WithDemoData)
        m_ready = loadFile(testenv::sourceDir() + QStringLiteral("/db/demo.sql"));
}

TestDatabase::~TestDatabase()
{
    // The session connections are closed first, because they use the database that is dropped
    // next.
    closeSessionConnections();
    if (QSqlDatabase::contains(m_connection)) {
        {
            // Passing false fetches the connection without reopening it, so the database is
            // dropped only if the connection is still open.
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (db.isOpen())
                QSqlQuery(db).exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(m_name));
            db.close();
        }
        // The handle's scope ended above, so no copy remains when the connection is removed.
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QSqlQuery TestDatabase::exec(const QString &sql, const QVariantList &values) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    bool ok;
    // Without values the SQL runs directly; with values it is prepared and the values are bound
    // positionally in list order.
    if (values.isEmpty()) {
        ok = query.exec(sql);
    } else {
        ok = query.prepare(sql);
        for (const QVariant &v : values)
            query.addBindValue(v);
        ok = ok && query.exec();
    }
    if (!ok)
        qWarning("TestDatabase: %s | %s", qPrintable(query.lastError().text()), qPrintable(sql));
    return query;
}

QVariant TestDatabase::scalar(const QString &sql, const QVariantList &values) const
{
    QSqlQuery query = exec(sql, values);
    // A failed query is inactive, so a failure and an empty result both give an invalid QVariant.
    if (query.isActive() && query.next())
        return query.value(0);
    return {};
}

QStringList TestDatabase::auditTexts() const
{
    QStringList texts;
    QSqlQuery query = exec(QStringLiteral("select detqry from usrlog order by idlog"));
    while (query.next())
        texts << query.value(0).toString();
    return texts;
}

bool TestDatabase::loadFile(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("TestDatabase: cannot read %s", qPrintable(path));
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString statement;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const QString trimmed = line.trimmed();
        // Blank lines and "--" lines are skipped only between statements; inside a statement they
        // are kept as they are.
        if (statement.isEmpty() && (trimmed.isEmpty() || trimmed.startsWith(u"--")))
            continue;
        statement += line;
        // A statement ends at a line whose trimmed text ends with ";"; any text after the last
        // such line is never run.
        if (trimmed.endsWith(u';')) {
            QSqlQuery query(db);
            // Stops at the first failing statement, and the statements before it stay applied.
            if (!query.exec(statement)) {
                qWarning("TestDatabase: %s: %s\n%s", qPrintable(path),
                         qPrintable(query.lastError().text()), qPrintable(statement.left(300)));
                return false;
            }
            statement.clear();
        }
    }
    return true;
}

bool TestDatabase::reconnect() const
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.close();
    if (db.open())
        return true;
    qWarning("TestDatabase: %s", qPrintable(db.lastError().text()));
    return false;
}

void TestDatabase::openSessionConnections() const
{
    // Opens the application's connection names on the test database, so application code that
    // looks them up by name reaches this database.
    for (const char *name : {DbConn1, DbConn2, DbConn3, DbConn4}) {
        QSqlDatabase db = serverConnection(QString::fromLatin1(name), m_name);
        if (!db.open())
            qWarning("TestDatabase: %s", qPrintable(db.lastError().text()));
    }
}

QString TestDatabase::writeInstallFile(const QString &folder,
                                       const std::map<QString, QString> &overrides) const
{
    // Defaults for a working installation file; Database/Password holds the encoded empty
    // password.
    std::map<QString, QString> values = {
        {QStringLiteral("Installation/RegCia"), QStringLiteral("Comercial Andina S.A.")},
        {QStringLiteral("Installation/RegUsr"), QStringLiteral("Marta Ortega")},
        {QStringLiteral("Installation/GUID"), QStringLiteral("GUID-TEST-0001")},
        {QStringLiteral("Installation/InstallMode"), QStringLiteral("3")},
        {QStringLiteral("Installation/LangCode"), QStringLiteral("ES")},
        {QStringLiteral("Installation/AppPath"), folder},
        {QStringLiteral("Installation/SysVerExt"), QStringLiteral("T1")},
        {QStringLiteral("Database/Host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("Database/Port"), QString::number(port())},
        {QStringLiteral("Database/Name"), m_name},
        {QStringLiteral("Database/User"), QStringLiteral("root")},
        {QStringLiteral("Database/Password"), EncodeText(QString())},
    };
    for (const auto &[key, value] : overrides) {
        // An empty override removes the key, for example {"Database/Password", ""}; any other
        // value replaces or adds it.
        if (value.isEmpty())
            values.erase(key);
        else
            values[key] = value;
    }
    // Key "Service/Url" goes to section Service as key Url; because std::map is used, sections and
    // keys are written in sorted order.
    std::map<QString, std::map<QString, QString>> sections;
    for (const auto &[key, value] : values)
        sections[key.section(u'/', 0, 0)][key.section(u'/', 1)] = value;

    const QString path = QDir(folder).filePath(QStringLiteral("talbase.ini"));
    QFile file(path);
    // An empty path tells the caller the file could not be opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return {};
    QTextStream out(&file);
    for (const auto &[section, keys] : sections) {
        out << '[' << section << "]\n";
        for (const auto &[key, value] : keys)
            out << key << '=' << value << '\n';
    }
    return path;
}

void closeSessionConnections()
{
    for (const char *name : {DbConn1, DbConn2, DbConn3, DbConn4}) {
        const QString connection = QString::fromLatin1(name);
        // Skips names that were never opened, so repeated calls, or calls before anything was
        // opened, do nothing for those names.
        if (!QSqlDatabase::contains(connection))
            continue;
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
    // The session records are reset even when no connection existed.
    resetSession();
}
