#include "base/connections.h"
#include "core/nativestatement.h"
#include "core/sqlexec.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

namespace {

const QString kConn = QString::fromLatin1(DbConn1);

// How a session's connection goes away under the program.
enum class Loss {
    Killed, // the server ends it (as a restart does)
    IdlePastWaitTimeout, // the server closes it after wait_timeout
};

class SqlReconnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        db.openSessionConnections();
        ASSERT_TRUE(db.exec("create table seen (v varchar(20)) engine=InnoDB").isActive());
    }
    void TearDown() override { closeSessionConnections(); }

    qint64 sessionId() const
    {
        QSqlQuery query = sqlSelect(kConn, "select connection_id()");
        return query.next() ? query.value(0).toLongLong() : 0;
    }
    bool sessionGone(qint64 id) const
    {
        return db.scalar("select count(*) from information_schema.processlist where id = ?", {id})
                   .toInt()
            == 0;
    }
    // Ends DbConn1's session on the server and waits until it has gone.
    void lose(Loss how) const
    {
        const qint64 id = sessionId();
        ASSERT_GT(id, 0);
        if (how == Loss::Killed)
            ASSERT_TRUE(db.exec("kill connection " + QString::number(id)).isActive());
        else
            ASSERT_TRUE(sqlExec(kConn, "set session wait_timeout = 1"));
        QDeadlineTimer deadline(60000);
        while (!sessionGone(id)) {
            ASSERT_FALSE(deadline.hasExpired()) << "session " << id << " still there";
            QThread::msleep(50);
        }
    }
    int seen(const QString &value) const
    {
        return db.scalar("select count(*) from seen where v = ?", {value}).toInt();
    }

    TestDatabase db {QStringLiteral("sqlexec")};
};

} // namespace

TEST_F(SqlReconnectTest, ALostConnectionIsReopenedAndTheStatementRunsOnce)
{
    struct Case
    {
        const char *value;
        Loss loss;
        bool bound; // values bound, or a plain statement
    };
    const Case cases[] = {
        {"killed-plain", Loss::Killed, false},
        {"killed-bound", Loss::Killed, true},
        {"idle-plain", Loss::IdlePastWaitTimeout, false},
        {"idle-bound", Loss::IdlePastWaitTimeout, true},
    };
    for (const Case &c : cases) {
        const QString value = QString::fromLatin1(c.value);
        lose(c.loss);
        QSqlError error;
        if (c.bound) {
            EXPECT_TRUE(sqlExec(kConn, "insert into seen values (?)", {value}, &error))
                << c.value << ": " << error.text().toStdString();
        } else {
            EXPECT_TRUE(sqlExec(kConn, "insert into seen values ('" + value + "')", {}, &error))
                << c.value << ": " << error.text().toStdString();
        }
        EXPECT_FALSE(error.isValid()) << c.value;
        EXPECT_EQ(seen(value), 1) << c.value;

        // A read comes back the same way.
        lose(c.loss);
        QSqlQuery query = sqlSelect(kConn, "select count(*) from seen where v = ?", {value});
        ASSERT_TRUE(query.isActive()) << c.value;
        ASSERT_TRUE(query.next()) << c.value;
        EXPECT_EQ(query.value(0).toInt(), 1) << c.value;
    }
}

TEST_F(SqlReconnectTest, ASessionHoldingStateIsNotReopened)
{
    // A new session would lack the transaction or the lock: the failure passes
    // up, and the statement is not run outside what it belonged to.
    struct Case
    {
        const char *name;
        std::function<void()> begin;
        std::function<void()> end;
        bool insideUndone; // the row written before the loss went with it
    };
    const Case cases[] = {
        {"open transaction", [] { ASSERT_TRUE(sqlBeginTransaction(kConn)); },
         [] { sqlRollback(kConn); }, true},
        {"named lock",
         [] {
             ASSERT_TRUE(sqlSelect(kConn, "select get_lock('sqlexec-test', 0)").isActive());
             holdSession(kConn);
         },
         [] { releaseSession(kConn); }, false},
    };
    for (const Case &c : cases) {
        db.exec("delete from seen");
        c.begin();
        ASSERT_TRUE(sqlExec(kConn, "insert into seen values ('inside')")) << c.name;
        lose(Loss::Killed);

        QSqlError error;
        EXPECT_FALSE(sqlExec(kConn, "insert into seen values ('after')", {}, &error)) << c.name;
        EXPECT_TRUE(error.nativeErrorCode() == u"2013" || error.nativeErrorCode() == u"2006")
            << c.name << ": " << error.text().toStdString();
        EXPECT_EQ(seen("after"), 0) << c.name;
        EXPECT_EQ(seen("inside"), c.insideUndone ? 0 : 1) << c.name;

        // Once the state is let go, the connection comes back.
        c.end();
        EXPECT_TRUE(sqlExec(kConn, "insert into seen values ('later')")) << c.name;
        EXPECT_EQ(seen("later"), 1) << c.name;
    }
}

TEST_F(SqlReconnectTest, ABeginOnALostConnectionReopensIt)
{
    lose(Loss::Killed);
    ASSERT_TRUE(sqlBeginTransaction(kConn));
    ASSERT_TRUE(sqlExec(kConn, "insert into seen values ('in transaction')"));
    EXPECT_EQ(seen("in transaction"), 0); // not committed yet
    ASSERT_TRUE(sqlCommit(kConn));
    EXPECT_EQ(seen("in transaction"), 1);
}

TEST_F(SqlReconnectTest, OtherFailuresAreNotRunAgain)
{
    // A duplicate key is the server's answer, not a lost connection.
    ASSERT_TRUE(db.exec("alter table seen add primary key (v)").isActive());
    ASSERT_TRUE(sqlExec(kConn, "insert into seen values ('once')"));
    const qint64 before = sessionId();
    QSqlError error;
    EXPECT_FALSE(sqlExec(kConn, "insert into seen values ('once')", {}, &error));
    EXPECT_EQ(error.nativeErrorCode(), QStringLiteral("1062"));
    EXPECT_EQ(sessionId(), before); // the same session: nothing was reopened
}

TEST_F(SqlReconnectTest, APreparedStatementFollowsTheSameRule)
{
    SqlStatement insert(kConn, "insert into seen values (?)");
    ASSERT_TRUE(insert.exec({"first"}));
    ASSERT_TRUE(insert.exec({"second"})); // new values on the same statement
    EXPECT_EQ(seen("first"), 1);
    EXPECT_EQ(seen("second"), 1);

    // Lost outside a transaction: prepared again on the reopened session, run once.
    lose(Loss::Killed);
    QSqlError error;
    EXPECT_TRUE(insert.exec({"reopened"}, &error)) << error.text().toStdString();
    EXPECT_EQ(seen("reopened"), 1);

    // Lost inside one: the failure passes up and nothing runs outside it.
    ASSERT_TRUE(sqlBeginTransaction(kConn));
    ASSERT_TRUE(insert.exec({"inside"}));
    lose(Loss::Killed);
    EXPECT_FALSE(insert.exec({"after"}, &error));
    EXPECT_TRUE(error.nativeErrorCode() == u"2013" || error.nativeErrorCode() == u"2006")
        << error.text().toStdString();
    sqlRollback(kConn);
    EXPECT_EQ(seen("inside"), 0);
    EXPECT_EQ(seen("after"), 0);

    // The connection reopened by another statement: this one is prepared anew.
    ASSERT_TRUE(sqlExec(kConn, "insert into seen values ('plain')"));
    EXPECT_TRUE(insert.exec({"later"}, &error)) << error.text().toStdString();
    EXPECT_EQ(seen("later"), 1);
}

namespace {

// The session's own count of one kind of statement exchange.
qint64 sessionCount(const char *counter)
{
    QSqlQuery query = sqlSelect(
        kConn, QStringLiteral("show session status like '%1'").arg(QString::fromLatin1(counter)));
    return query.next() ? query.value(1).toLongLong() : -1;
}

} // namespace

TEST_F(SqlReconnectTest, APreparedReadReturnsTypedRowsInOneExchangePerRun)
{
    ASSERT_TRUE(db.exec("create table kinds (k int primary key, n int null, u bigint unsigned, "
                        "d decimal(10,2), f datetime null, t text null, b longblob null) "
                        "engine=InnoDB")
                    .isActive());
    const QByteArray binary("\x00\xff\x01zz", 5);
    const QString longText = QString(3000, u'ñ'); // past the first buffer, in UTF-8 bytes
    const QByteArray huge(NativeStatement::kMaxValueBytes + 10, 'x');
    ASSERT_TRUE(db.exec("insert into kinds values "
                        "(1, 7, 18446744073709551615, 12.5, '2026-12-13 23:10:05', 'año', ?),"
                        "(2, null, 0, 0, null, ?, null),"
                        "(3, 0, 1, -1.25, '0000-00-00 00:00:00', '', ?)",
                        {binary, longText, huge})
                    .isActive());

    SqlStatement read(kConn, "select k, n, u, d, f, t, b from kinds where k >= ? order by k");
    SqlRows rows;
    const qint64 prepares = sessionCount("Com_stmt_prepare");
    const qint64 resets = sessionCount("Com_stmt_reset");
    const qint64 executes = sessionCount("Com_stmt_execute");
    for (int from : {1, 2, 3, 4}) {
        QSqlError error;
        ASSERT_TRUE(read.select({from}, &rows, &error)) << error.text().toStdString();
        EXPECT_EQ(rows.size(), 4 - from) << "from " << from;
    }
    // Prepared once, then each run one exchange.
    EXPECT_EQ(sessionCount("Com_stmt_prepare") - prepares, 1);
    EXPECT_EQ(sessionCount("Com_stmt_reset") - resets, 0);
    EXPECT_EQ(sessionCount("Com_stmt_execute") - executes, 4);

    ASSERT_TRUE(read.select({1}, &rows));
    ASSERT_EQ(rows.size(), 3);
    struct Case
    {
        int row;
        int column;
        QVariant expected;
    };
    const Case cases[] = {
        {0, 0, 1},
        {0, 1, 7},
        {0, 2, QVariant(quint64(18446744073709551615ULL))},
        {0, 3, 12.5},
        {0, 4, QDateTime(QDate(2026, 12, 13), QTime(23, 10, 5))},
        {0, 5, QStringLiteral("año")},
        {0, 6, binary},
        {1, 5, longText},
        {2, 3, -1.25},
        {2, 5, QStringLiteral("")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rows[c.row][c.column], c.expected) << "row " << c.row << " column " << c.column;
    // NULL as a null value of the column's type.
    EXPECT_TRUE(rows[1][1].isNull());
    EXPECT_EQ(rows[1][1].typeId(), QMetaType::LongLong);
    EXPECT_TRUE(rows[1][4].isNull());
    EXPECT_EQ(rows[1][4].typeId(), QMetaType::QDateTime);
    EXPECT_FALSE(rows[2][4].toDateTime().isValid()); // a zero date is no date
    // A value past the bound is cut there, and the read goes on.
    EXPECT_EQ(rows[2][6].toByteArray().size(), NativeStatement::kMaxValueBytes);

    // A failed read leaves no rows behind.
    SqlStatement missing(kConn, "select v from no_such_table where v = ?");
    QSqlError error;
    EXPECT_FALSE(missing.select({1}, &rows, &error));
    EXPECT_EQ(error.nativeErrorCode(), QStringLiteral("1146"));
    EXPECT_TRUE(rows.isEmpty());
}

TEST_F(SqlReconnectTest, APreparedReadIsPreparedAgainOnANewSession)
{
    ASSERT_TRUE(sqlExec(kConn, "insert into seen values ('row')"));
    SqlStatement read(kConn, "select v from seen where v = ?");
    SqlRows rows;
    ASSERT_TRUE(read.select({"row"}, &rows));
    ASSERT_EQ(rows.size(), 1);

    // Lost: reopened, prepared again, read once.
    lose(Loss::Killed);
    QSqlError error;
    ASSERT_TRUE(read.select({"row"}, &rows, &error)) << error.text().toStdString();
    EXPECT_EQ(rows, SqlRows({{QStringLiteral("row")}}));

    // Closed and opened anew by others (as a new sign-in does): the new
    // session may sit where the old one was, and must not be taken for it.
    // Inside a transaction, a statement of the old session would fail it.
    for (int round = 0; round < 3; ++round) {
        QSqlDatabase session = QSqlDatabase::database(kConn, false);
        session.close();
        ASSERT_TRUE(session.open());
        const qint64 id = sessionId();
        ASSERT_TRUE(sqlBeginTransaction(kConn));
        EXPECT_TRUE(read.select({"row"}, &rows, &error))
            << "round " << round << ": " << error.text().toStdString();
        EXPECT_EQ(rows.size(), 1);
        EXPECT_TRUE(sqlCommit(kConn));
        EXPECT_EQ(sessionId(), id); // nothing was reopened
    }
}

TEST_F(SqlReconnectTest, AStatementThatTimedOutEndsTheStatementsOfItsTick)
{
    // A read time-out of one second, and a statement the server is slower with.
    QSqlDatabase connection = QSqlDatabase::database(kConn, false);
    connection.close();
    connection.setConnectOptions(
        QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=1;MYSQL_OPT_READ_TIMEOUT=1"));
    ASSERT_TRUE(connection.open());
    const QString slow = QStringLiteral("select sleep(3)");
    const QString insert = QStringLiteral("insert into seen values (?)");

    {
        const SqlTickScope tick;
        EXPECT_FALSE(sqlExec(kConn, slow));
        EXPECT_TRUE(SqlTickScope::timedOut());
        // Nothing more of this tick reaches the server, whichever way it goes.
        EXPECT_FALSE(sqlExec(kConn, insert, {QStringLiteral("plain")}));
        EXPECT_EQ(sqlExecCount(kConn, insert, {QStringLiteral("counted")}), -1);
        SqlStatement prepared(kConn, insert);
        EXPECT_FALSE(prepared.exec({QStringLiteral("prepared")}));
        EXPECT_FALSE(sqlBeginTransaction(kConn));
        {
            // A tick that runs inside it is one of its own.
            const SqlTickScope inner;
            EXPECT_TRUE(sqlExec(kConn, insert, {QStringLiteral("inner tick")}));
        }
        EXPECT_FALSE(sqlExec(kConn, insert, {QStringLiteral("after the inner tick")}));
    }
    // The next tick, and statements outside any tick, are sent again.
    {
        const SqlTickScope next;
        EXPECT_TRUE(sqlExec(kConn, insert, {QStringLiteral("next tick")}));
    }
    EXPECT_FALSE(sqlExec(kConn, slow));
    EXPECT_TRUE(sqlExec(kConn, insert, {QStringLiteral("outside")}));

    for (const char *value : {"plain", "counted", "prepared", "after the inner tick"})
        EXPECT_EQ(seen(QString::fromLatin1(value)), 0) << value;
    for (const char *value : {"inner tick", "next tick", "outside"})
        EXPECT_EQ(seen(QString::fromLatin1(value)), 1) << value;
}
