/*
 * Creates two databases for one company beside a test's database, fills them from schema files,
 * and drops them again when built and when destroyed. addDocument writes rows into them, and sent
 * and column read rows back. Each of these goes through the test's own connection and names its
 * tables as database.table, so the connection can stay on the test's database.
 */
#include "tests/services/companydocs.h"

#include "tests/support/testenv.h"

#include <QSqlQuery>

CompanyDocs::CompanyDocs(const TestDatabase &db, const QString &codcia)
    : m_db(db)
    , m_codcia(codcia)
{
    // Without a ready test database nothing is made and m_ready stays false; the destructor then
    // drops nothing either.
    if (!db.isReady())
        return;
    // Clears databases with these names left by an earlier run, so the create statements below do
    // not fail on them.
    dropDatabases();
    // The schema files name their tables without a database: load each
    // into its own database on the test's connection, then go back.
    const std::pair<QString, const char *> parts[] = {{gdb(), "/db/company_gdb.sql"},
                                                      {gim(), "/db/company_gim.sql"}};
    bool ok = true;
    for (const auto &[database, file] : parts) {
        // The && chain stops at the first failure: later creates, switches and loads are skipped
        // and ok stays false.
        ok = ok && db.exec(QStringLiteral("create database `%1`").arg(database)).isActive()
            && db.exec(QStringLiteral("use `%1`").arg(database)).isActive()
            && db.loadFile(testenv::sourceDir() + QString::fromLatin1(file));
    }
    // The switch back runs even after a failure, so the connection always returns to the test's
    // database; ready needs both that and ok.
    m_ready = db.exec(QStringLiteral("use `%1`").arg(db.name())).isActive() && ok;
}

CompanyDocs::~CompanyDocs()
{
    if (m_db.isReady())
        dropDatabases();
}

void CompanyDocs::dropDatabases() const
{
    m_db.exec(QStringLiteral("drop database if exists `%1`").arg(gdb()));
    m_db.exec(QStringLiteral("drop database if exists `%1`").arg(gim()));
}

void CompanyDocs::addDocument(const QString &doccod, const QDateTime &fecgen,
                              const QString &detdoc) const
{
    // codacc keys both rows, so doccod "0005" gives "A0005" in irsedoc and in docgen.
    const QString codacc = QStringLiteral("A") + doccod;
    m_db.exec(QStringLiteral("insert into %1.irsedoc (codacc,ciaruc,doctip,doccod,fecgen,fecemi,"
                             "fecven,docleg,tipamb,valdoc,tipoid,userid,uemail,docenv,bloqueo) "
                             "values (?,?,?,?,?,?,?,?,?,?,?,?,?,0,0)")
                  .arg(gdb()),
              {codacc, QStringLiteral("0990000000001"), QStringLiteral("01"), doccod, fecgen,
               fecgen.addDays(-1), fecgen.addDays(30), QStringLiteral("001-001-") + doccod,
               QStringLiteral("1"), QStringLiteral("1234.50"), QStringLiteral("04"),
               QStringLiteral("ADMIN"), QStringLiteral("marta@example.test")});
    // Only a null detdoc skips the docgen row; an empty but non-null string still inserts one.
    if (!detdoc.isNull())
        m_db.exec(QStringLiteral("insert into %1.docgen (codacc,detdoc) values (?,?)").arg(gim()),
                  {codacc, detdoc});
}

QStringList CompanyDocs::sent() const
{
    QStringList codes;
    QSqlQuery query =
        m_db.exec(QStringLiteral("select doccod from %1.irsedoc where docenv = 1 order by doccod")
                      .arg(gdb()));
    while (query.next())
        codes << query.value(0).toString();
    return codes;
}

QVariant CompanyDocs::column(const QString &doccod, const QString &name) const
{
    // name goes into the statement text and only doccod is bound, so name must be a column of
    // irsedoc.
    return m_db.scalar(
        QStringLiteral("select %1 from %2.irsedoc where doccod = ?").arg(name, gdb()), {doccod});
}
