/*
 * Tests for OpenConnections, which opens the four named connections DbConn1 to DbConn4 from the
 * installation data in a SysInfoRecord and reports failure in an ErrInfoRecord. Two helpers point
 * a record at a TestDatabase on the local server and open all four connections in one call. The
 * cases cover a good open, a port where nothing listens, a wrong user and an unencoded password,
 * and a frozen server that must end statements by time-out and later recover. Each test calls
 * closeSessionConnections last, so the next test opens its connections from scratch.
 */
#include "base/connections.h"
#include "base/textcodec.h"
#include "core/sqlexec.h"
#include "tests/support/ownserver.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>

namespace {
// Builds installation data that reaches the test database as root. The password field holds the
// encoded form, so even the empty password goes through EncodeText; the credentials test shows
// that a raw value there is refused.
SysInfoRecord installationFor(const TestDatabase &db)
{
    SysInfoRecord sys;
    sys.install.dbHost = QStringLiteral("127.0.0.1");
    sys.install.dbPort = TestDatabase::port();
    sys.install.dbName = db.name();
    sys.install.dbUser = QStringLiteral("root");
    sys.install.dbPasswordEncoded = EncodeText(QString());
    return sys;
}

// Passes the four connection names in a fixed order. The tests treat a zero result as success and
// any other value as failure.
qint16 openAll(SysInfoRecord &sys, ErrInfoRecord &err)
{
    return OpenConnections(QString::fromLatin1(DbConn1), QString::fromLatin1(DbConn2),
                           QString::fromLatin1(DbConn3), QString::fromLatin1(DbConn4), sys, err);
}
} // namespace

TEST(OpenConnections, OpensAllFourOnTheInstallationDatabase)
{
    TestDatabase db(QStringLiteral("conn_ok"));
    ASSERT_TRUE(db.isReady());
    SysInfoRecord sys = installationFor(db);
    ErrInfoRecord err;
    // On failure, the loader's own description is printed, so a broken test server is reported
    // with its cause.
    ASSERT_EQ(openAll(sys, err), 0) << qPrintable(err.ErrDesc);
    for (const char *name : {DbConn1, DbConn2, DbConn3, DbConn4}) {
        QSqlQuery query(QSqlDatabase::database(QString::fromLatin1(name)));
        // Running "select database()" shows that each connection is attached to the installation
        // database, not just open.
        ASSERT_TRUE(query.exec(QStringLiteral("select database()")) && query.next()) << name;
        EXPECT_EQ(query.value(0).toString(), db.name()) << name;
    }
    // Closes the named connections so later tests do not find them already open.
    closeSessionConnections();
}

TEST(OpenConnections, ServerDownFailsPromptly)
{
    TestDatabase db(QStringLiteral("conn_down"));
    SysInfoRecord sys = installationFor(db);
    // A port that accepts nothing: take one, then let it go.
    QTcpServer probe;
    // Listening with no port given makes the system choose a free one. Closing it straight after
    // leaves a local port where connects are refused, so nothing hangs.
    probe.listen(QHostAddress::LocalHost);
    sys.install.dbPort = probe.serverPort();
    probe.close();
    ErrInfoRecord err;
    QElapsedTimer clock;
    clock.start();
    EXPECT_NE(openAll(sys, err), 0);
    // The limit is four times kConnectTimeoutSeconds, multiplied by 1000 to match the milliseconds
    // that elapsed() returns.
    EXPECT_LT(clock.elapsed(), 4 * 1000 * kConnectTimeoutSeconds);
    EXPECT_EQ(err.ErrNum, OpenConnectionsFailed);
    EXPECT_FALSE(err.ErrDesc.isEmpty());
    closeSessionConnections();
}

TEST(OpenConnections, WrongCredentialsAndUnencodedPasswordFail)
{
    TestDatabase db(QStringLiteral("conn_cred"));
    {
        SysInfoRecord sys = installationFor(db);
        sys.install.dbUser = QStringLiteral("nobody");
        ErrInfoRecord err;
        EXPECT_NE(openAll(sys, err), 0);
        EXPECT_EQ(err.SysErr, 1045); // access denied
    }
    {
        SysInfoRecord sys = installationFor(db);
        sys.install.dbPasswordEncoded = QStringLiteral("plain-secret");
        ErrInfoRecord err;
        EXPECT_NE(openAll(sys, err), 0);
        // The description must name the encoding problem without echoing the value that was
        // supplied.
        EXPECT_TRUE(err.ErrDesc.contains(QLatin1String("encoded")));
        EXPECT_FALSE(err.ErrDesc.contains(QLatin1String("plain-secret")));
    }
    closeSessionConnections();
}

TEST(OpenConnections, AFrozenServerEndsEveryStatementWithinTheTimeOut)
{
    // A server of this test's own: freezing the shared one would stop every test.
    OwnServer server;
    ASSERT_TRUE(server.isRunning());
    TestDatabase db(QStringLiteral("conn_frozen"));
    ASSERT_TRUE(db.isReady());
    SysInfoRecord sys = installationFor(db);
    // A two-second statement time-out makes every query on the frozen server fail quickly, long
    // before the 120-second freeze ends.
    sys.install.dbTimeoutSeconds = 2;
    ErrInfoRecord err;
    ASSERT_EQ(openAll(sys, err), 0) << qPrintable(err.ErrDesc);
    const char *const names[] = {DbConn1, DbConn2, DbConn3, DbConn4};

    // Connections stay up, nothing answers. Without time-outs each statement
    // would wait until the watchdog thaws the server, and then succeed.
    ASSERT_TRUE(server.freeze(std::chrono::seconds(120)));
    for (const char *name : names) {
        QSqlError error;
        EXPECT_FALSE(sqlExec(QString::fromLatin1(name), QStringLiteral("select 1"), {}, &error))
            << name;
        // 2013 is the MySQL client code for a connection lost during a query, the error a
        // statement time-out produces.
        EXPECT_EQ(error.nativeErrorCode(), QStringLiteral("2013")) << name;
    }
    // The connection is gone now; reopening it fails too while nothing answers.
    EXPECT_FALSE(sqlExec(QString::fromLatin1(DbConn1), QStringLiteral("select 1")));
    // If the watchdog had not thawed the server, the failures above came from the time-outs and
    // not from the freeze ending.
    EXPECT_FALSE(server.thawedByWatchdog());

    // Once the server answers again, every connection comes back on its own.
    server.thaw();
    // sqlSelect is used on each name without reopening first; getting the database name back shows
    // each connection reconnected by itself.
    for (const char *name : names) {
        QSqlQuery query = sqlSelect(QString::fromLatin1(name), QStringLiteral("select database()"));
        ASSERT_TRUE(query.next()) << name;
        EXPECT_EQ(query.value(0).toString(), db.name()) << name;
    }
    closeSessionConnections();
}
