#include "base/connections.h"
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
