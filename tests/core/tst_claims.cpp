// Claims on shared work against a real MariaDB: a holder that renews keeps
// out every taker, and a taker that loses a conflict with another counts the
// claim as held elsewhere without reporting a failure.
#include "base/connections.h"
#include "core/claims.h"
#include "core/sqlexec.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

namespace {

const QString kConn = QString::fromLatin1(DbConn2);

class ClaimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        db.openSessionConnections();
        ASSERT_TRUE(createClaimTable(kConn));
    }
    void TearDown() override { closeSessionConnections(); }

    // Another workstation's take, as the program words it.
    int takeAsAnother(const QString &name) const
    {
        QSqlQuery query = db.exec(
            QStringLiteral("update tallock set holder = 'caja9/77/1', expira = now(6) + interval "
                           "60 second where nombre = ? and (holder is null or expira < now(6))"),
            {name});
        return query.isActive() ? query.numRowsAffected() : -1;
    }

    TestDatabase db {QStringLiteral("claims")};
};

} // namespace

TEST_F(ClaimTest, AClaimRenewedByItsHolderOutlastsItsLengthManyTimesOver)
{
    const QString name = QStringLiteral("renewed");
    Claim claim(kConn, name, 3);
    ASSERT_EQ(claim.take(), Claim::Won);
    // Three lengths of the claim, renewing as a run between its documents does.
    const QDeadlineTimer held(3 * 3000);
    while (!held.hasExpired()) {
        ASSERT_TRUE(claim.renewIfDue());
        QThread::msleep(50);
    }
    EXPECT_EQ(takeAsAnother(name), 0);
    EXPECT_EQ(
        db.scalar(QStringLiteral("select holder from tallock where nombre = ?"), {name}).toString(),
        Claim::holderName());
    claim.release();
    EXPECT_EQ(takeAsAnother(name), 1);
}

TEST_F(ClaimTest, ATakeThatLosesAConflictCountsAsHeldElsewhereAndIsNoFailure)
{
    struct Case
    {
        const char *what;
        const char *otherTake; // what the other taker has done, not yet committed
    };
    const Case cases[] = {
        {"the row is being taken", "select * from tallock where nombre = ? for update"},
        {"the row is being made", "insert into tallock (nombre) values (?)"},
    };
    // The other taker's transaction outlasts this one's wait for its row (1205).
    ASSERT_TRUE(sqlExec(kConn, QStringLiteral("set session innodb_lock_wait_timeout = 1")));
    db.exec(QStringLiteral("insert into tallock (nombre) values ('contended.0')"));
    for (int i = 0; i < 2; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("contended.%1").arg(i);
        ASSERT_TRUE(db.exec(QStringLiteral("start transaction")).isActive());
        ASSERT_TRUE(db.exec(QString::fromLatin1(c.otherTake), {name}).isActive());
        Claim claim(kConn, name, 60);
        {
            const LogCapture log("talmeno.sql");
            QString why;
            EXPECT_EQ(claim.take(&why), Claim::HeldElsewhere) << why.toStdString();
            EXPECT_EQ(log.text(), QString());
        }
        EXPECT_FALSE(claim.isHeld());
        db.exec(QStringLiteral("rollback"));
        // The conflict over, the claim is there to take.
        EXPECT_EQ(claim.take(), Claim::Won);
    }
}
