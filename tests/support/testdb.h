#pragma once

#include "tests/support/printers.h"

#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <map>

// A database of its own for one test on the harness's MariaDB server: created
// with the suite's schema (and the demo data when asked), dropped at the end.
class TestDatabase
{
public:
    enum Content { SchemaOnly, WithDemoData };

    explicit TestDatabase(const QString &label, Content content = SchemaOnly);
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    // False when the server is not running or the schema did not load.
    bool isReady() const { return m_ready; }
    QString name() const { return m_name; }
    static int port();
    // Points every later TestDatabase (and its connections and installation
    // files) at the server on port, e.g. one node of the Galera fixture; 0
    // goes back to the MariaDB fixture.
    static void useServerPort(int port);

    // Runs SQL on the test's own connection; the query is inactive on failure.
    QSqlQuery exec(const QString &sql, const QVariantList &values = {}) const;
    // The first column of the first row, or an invalid value.
    QVariant scalar(const QString &sql, const QVariantList &values = {}) const;
    // The detqry texts of usrlog, oldest first.
    QStringList auditTexts() const;
    // Runs a file of statements, each ending with ";" at the end of a line.
    bool loadFile(const QString &path) const;

    // Opens the test's own connection afresh, after its server restarted.
    bool reconnect() const;

    // Opens DbConn1..DbConn4 on this database, as OpenConnections would.
    void openSessionConnections() const;

    // Writes an installation file that points at this database and returns
    // its path. Entries of overrides ("Section/Key" -> value) replace or add
    // keys; an empty value removes the key.
    QString writeInstallFile(const QString &folder,
                             const std::map<QString, QString> &overrides = {}) const;

private:
    QString m_name;
    QString m_connection;
    bool m_ready = false;
};

// Closes and removes the session connections and resets the session records.
void closeSessionConnections();
