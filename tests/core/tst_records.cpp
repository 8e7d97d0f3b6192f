// Parameters, audit rows, the patch table and the SQL helper against a real server.
#include "core/auditlog.h"
#include "core/dbtables.h"
#include "core/readparam.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>

// Each test gets its own TestDatabase, named after the running test through gtest's current test
// info, and its own session connections, so rows written by one test are not seen by another.
class RecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so no test ever runs
        // against a database that is not ready.
        ASSERT_TRUE(db.isReady());
        db.openSessionConnections();
    }
    // Closing the session connections here lets the next test's SetUp open new ones.
    void TearDown() override { closeSessionConnections(); }
    TestDatabase db{QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(RecordsTest, ReadParam)
{
    // The three rows cover a set value, a NULL value and an empty string.
    db.exec(QStringLiteral("insert into gblpar (nompar, valpar) values ('database','7.01.05'),"
                           "('ciucli',NULL),('mailserver','')"));
    EXPECT_EQ(ReadParam(QStringLiteral("database")), QStringLiteral("7.01.05"));
    // A NULL value, an empty value and a key with no row all compare equal to an empty QString, so
    // a caller cannot tell them apart by the result.
    EXPECT_EQ(ReadParam(QStringLiteral("ciucli")), QString()); // NULL
    EXPECT_EQ(ReadParam(QStringLiteral("mailserver")), QString());
    EXPECT_EQ(ReadParam(QStringLiteral("pathup")), QString()); // no row
    // A key is a value, never SQL.
    EXPECT_EQ(ReadParam(QStringLiteral("x' or '1'='1")), QString());

    // With the table gone the read fails, and ReadParam gives the same empty result as for a
    // missing key.
    db.exec(QStringLiteral("drop table gblpar"));
    EXPECT_EQ(ReadParam(QStringLiteral("database")), QString()); // failing read
}

// Several keys in one statement give what ReadParam gives for each, in the
// order asked, with the server's comparison of names.
TEST_F(RecordsTest, ReadParamsAnswersAsReadParam)
{
    db.exec(QStringLiteral("insert into gblpar (nompar, valpar) values ('database','7.01.05'),"
                           "('ciucli',NULL),('mailserver',''),('backgnd','fondo01')"));
    // The keys mix a case difference, a trailing blank, quote text, a missing key and a repeated
    // key, and each answer is compared with ReadParam's answer, so both go by the same comparison
    // on the server.
    const QStringList keys = {QStringLiteral("backgnd"),   QStringLiteral("DATABASE"),
                              QStringLiteral("ciucli"),    QStringLiteral("pathup"),
                              QStringLiteral("mailserver"), QStringLiteral("x' or '1'='1"),
                              QStringLiteral("database "), QStringLiteral("backgnd")};
    const QStringList values = ReadParams(keys);
    ASSERT_EQ(values.size(), keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(values.at(i), ReadParam(keys.at(i))) << keys.at(i).toStdString();
    EXPECT_EQ(values.at(0), QStringLiteral("fondo01"));
    // "DATABASE" finding the row stored as "database" shows the server compares names without
    // regard to case.
    EXPECT_EQ(values.at(1), QStringLiteral("7.01.05"));
    // An empty key list gives an empty result.
    EXPECT_TRUE(ReadParams({}).isEmpty());

    db.exec(QStringLiteral("drop table gblpar"));
    // QStringList(keys.size()) is eight empty strings, so the result keeps one slot per key even
    // when the read fails.
    EXPECT_EQ(ReadParams(keys), QStringList(keys.size())); // failing read: all empty
}

TEST_F(RecordsTest, AuditRowKeepsEveryCharacter)
{
    // The row takes iporig from IPOrig and builds detlog from WinUser and Computer joined by '/'.
    // The apostrophe and the 'Ñ' show these values reach the row unchanged.
    SysInfo.IPOrig = QStringLiteral("192.168.1.20");
    SysInfo.WinUser = QStringLiteral("o'neil");
    SysInfo.Computer = QStringLiteral("CAJA-Ñ01");
    // The timestamp is passed in rather than taken from the clock, so usrfec can be compared
    // exactly.
    const QDateTime when(QDate(2026, 12, 13), QTime(8, 5, 9));
    writeAudit(QStringLiteral("Update Actdet 7.01.06 can't \"año\" \\ "), when);

    QSqlQuery row = db.exec(QStringLiteral("select usrfec, iporig, detlog, detqry from usrlog"));
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toDateTime(), when);
    EXPECT_EQ(row.value(1).toString(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(row.value(2).toString(), QStringLiteral("o'neil/CAJA-Ñ01"));
    // The trailing blank stays.
    EXPECT_EQ(row.value(3).toString(), QStringLiteral("Update Actdet 7.01.06 can't \"año\" \\ "));
    // One call writes exactly one row.
    EXPECT_FALSE(row.next());
}

TEST_F(RecordsTest, AuditRowWithoutAddressAndWithoutDatabase)
{
    SysInfo.WinUser = QStringLiteral("jperez");
    SysInfo.Computer = QStringLiteral("CAJA01");
    // With no time passed, writeAudit picks one itself, and an empty IPOrig leaves iporig empty.
    writeAudit(QStringLiteral("Login"));
    EXPECT_EQ(db.scalar(QStringLiteral("select iporig from usrlog")).toString(), QString());
    EXPECT_EQ(db.scalar(QStringLiteral("select detlog from usrlog")).toString(),
              QStringLiteral("jperez/CAJA01"));

    // A failed row is dropped without harm.
    db.exec(QStringLiteral("drop table usrlog"));
    // The test has no assertion after this call: it passes as long as a write to a missing table
    // returns without ending the program.
    writeAudit(QStringLiteral("Program End"));
}

TEST_F(RecordsTest, CreatingDbpatchTwiceChangesNothing)
{
    // The first call creates the table, and the second must find it and leave the row inserted in
    // between untouched.
    ASSERT_TRUE(createDbpatchTable());
    db.exec(QStringLiteral("insert into dbpatch (codigo,posupd,db_cmd,estado) values "
                           "('7.01.06','01','076','A')"));
    ASSERT_TRUE(createDbpatchTable());
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from dbpatch")).toInt(), 1);
    // The engine name is lowercased, so the check does not depend on the case the server reports.
    EXPECT_EQ(db.scalar(QStringLiteral("select engine from information_schema.tables where "
                                       "table_schema = database() and table_name = 'dbpatch'"))
                  .toString()
                  .toLower(),
              QStringLiteral("myisam"));
    EXPECT_EQ(db.scalar(QStringLiteral("select table_comment from information_schema.tables where "
                                       "table_schema = database() and table_name = 'dbpatch'"))
                  .toString(),
              QStringLiteral("Actualizaciones en Base de Datos"));
}

TEST_F(RecordsTest, StatementsBindTheirValues)
{
    // The string holds quotes, a semicolon, a comment marker and a backslash, so it is stored as
    // written only if it goes through the placeholders as a value.
    const QString tricky = QStringLiteral("it's a \"quote\"; drop table usrlog; -- \\");
    ASSERT_TRUE(sqlExec(QString::fromLatin1(DbConn1),
                        QStringLiteral("insert into gblpar (nompar, valpar) values (?, ?)"),
                        {QStringLiteral("k1"), tricky}));
    EXPECT_EQ(ReadParam(QStringLiteral("k1")), tricky);
    QSqlError error;
    // 1146 is MySQL's code for a missing table. sqlExec returns false and fills the QSqlError
    // passed to it.
    EXPECT_FALSE(sqlExec(QString::fromLatin1(DbConn1), QStringLiteral("insert into nosuch values (?)"),
                         {1}, &error));
    EXPECT_EQ(error.nativeErrorCode(), QStringLiteral("1146"));
}

// In these cases the prefix is joined only to codes of one or two ASCII letters or digits. An
// empty code, a three-character code, a non-ASCII letter or any punctuation, blank or line break
// gives an empty name.
TEST(CompanyDatabase, OnlyPlainCompanyCodesAreSpliced)
{
    struct Case
    {
        const char *codcia;
        const char *expected;
    };
    const Case cases[] = {
        {"01", "gdb01"}, {"07", "gdb07"}, {"A1", "gdbA1"}, {"5", "gdb5"},
        {"", ""}, {"001", ""}, {"0'", ""}, {"1;", ""}, {"0 ", ""}, {"ñ1", ""}, {"1.", ""},
        // A line break after the code is not part of one: "gdb01\n.irsedoc"
        // would still address company 01's tables.
        {"01\n", ""}, {"7\n", ""},
    };
    // Each failure message carries the company code being tested.
    for (const Case &c : cases)
        EXPECT_EQ(companyDatabase(QStringLiteral("gdb"), QString::fromUtf8(c.codcia)),
                  QString::fromLatin1(c.expected))
            << c.codcia;
}
