// The once-only guarantees on a three-node Galera cluster (the Galera
// fixture): workstation processes on different nodes apply each patch row,
// forward each document and deliver each message exactly once, also when a
// workstation is killed half-way or a node leaves the cluster for a while.
#include "core/dbtables.h"
#include "update/patchtable.h"
#include "tests/services/companydocs.h"
#include "tests/support/onceonly.h"
#include "tests/support/soappeer.h"
#include "tests/support/testenv.h"
#include "tests/support/workerset.h"
#include "tests/update/patchtestutil.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QJsonObject>
#include <QThread>

#include <algorithm>

namespace {

int nodePort(int node)
{
    return testenv::servicePort(QStringLiteral("galera%1").arg(node));
}

bool galera(const char *command, int node)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral(GALERA_HARNESS),
                 {QString::fromLatin1(command), testenv::stateDir(), QString::number(node)});
    return script.waitForFinished(120000) && script.exitStatus() == QProcess::NormalExit
        && script.exitCode() == 0;
}

// Waits until every node has applied what was committed so far: a
// workstation started now reads the test's rows on any node.
void syncNodes(const QString &database)
{
    for (int node = 1; node <= 3; ++node) {
        const QString name = QStringLiteral("sync%1").arg(node);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(nodePort(node));
            db.setUserName(QStringLiteral("root"));
            db.setDatabaseName(database);
            EXPECT_TRUE(db.open()) << "node " << node;
            QSqlQuery query(db);
            query.exec(QStringLiteral("set session wsrep_sync_wait = 1"));
            EXPECT_TRUE(query.exec(QStringLiteral("select count(*) from gblpar"))) << node;
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

QString patchKey(int position)
{
    return QStringLiteral("7.01.06.%1").arg(position, 2, 10, QLatin1Char('0'));
}

class ClusterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TestDatabase::useServerPort(nodePort(1)); }
    static void TearDownTestSuite() { TestDatabase::useServerPort(0); }

    void SetUp() override
    {
        for (int node = 1; node <= 3; ++node)
            ASSERT_GT(nodePort(node), 0) << "the Galera fixture is not running";
        db = std::make_unique<TestDatabase>(QStringLiteral("cluster"));
        ASSERT_TRUE(db->isReady());
        db->openSessionConnections();
        // Reads here see what any node committed before them.
        db->exec(QStringLiteral("set session wsrep_sync_wait = 1"));
    }
    void TearDown() override { db.reset(); }

    // A database at version 7.01.05 with the patch rows of 7.01.06 waiting
    // (records, one per position from 01) and no update server to fetch from.
    void offerPatch(const QStringList &records)
    {
        // InnoDB before the first row: a cluster replicates nothing else.
        ASSERT_TRUE(createDbpatchTable());
        ASSERT_TRUE(upgradeDbpatchTable());
        db->exec(QStringLiteral("create table applied (id int auto_increment primary key, "
                                "v varchar(20)) engine=InnoDB"));
        db->exec(QStringLiteral("replace into gblpar values ('database', '7.01.05'), "
                                "('ftpup', '127.0.0.1:9')"));
        for (int i = 0; i < records.size(); ++i)
            patchtest::addPatchRow(*db, QStringLiteral("7.01.06"), patchKey(i + 1).right(2),
                                   records[i]);
        syncNodes(db->name());
    }
    QStringList applied() const
    {
        QStringList values;
        QSqlQuery q = db->exec(QStringLiteral("select v from applied order by id"));
        while (q.next())
            values << q.value(0).toString();
        return values;
    }
    QString version() const
    {
        return db->scalar(QStringLiteral("select valpar from gblpar where nompar = 'database'"))
            .toString();
    }
    int rows(const QString &where) const
    {
        return db->scalar(QStringLiteral("select count(*) from dbpatch where ") + where).toInt();
    }

    std::unique_ptr<TestDatabase> db;
};

} // namespace

TEST_F(ClusterTest, APatchStepStartedOnTwoNodesAppliesEachRowOnceInOrder)
{
    // A slow first row, so that the two steps overlap, and a row that
    // commits implicitly (it fails when run twice).
    QStringList records {QStringLiteral("01 M do sleep(1);")};
    QStringList expected;
    for (int i = 2; i <= 30; ++i) {
        if (i == 15) {
            records << QStringLiteral("15 M create table made_by_patch (v int) engine=InnoDB;");
            continue;
        }
        records << QStringLiteral("%1 M insert into applied (v) values ('%2');")
                       .arg(patchKey(i).right(2), patchKey(i));
        expected << patchKey(i);
    }
    offerPatch(records);
    if (HasFatalFailure())
        return;

    WorkerSet workers;
    workers.start(*db, nodePort(1), QStringLiteral(UPDDB_WORKER), {QStringLiteral("ADMIN")});
    workers.start(*db, nodePort(2), QStringLiteral(UPDDB_WORKER), {QStringLiteral("MORTE")});
    EXPECT_TRUE(workers.finishAll(120 * 1000));

    EXPECT_EQ(applied(), expected);
    EXPECT_EQ(rows(QStringLiteral("estado <> 'P'")), 0);
    EXPECT_EQ(version(), patchKey(30));
    const QStringList audit = db->auditTexts();
    EXPECT_EQ(audit.count(QStringLiteral("Init ProcDB")), 1) << audit.join(" | ").toStdString();
    EXPECT_EQ(audit.filter(QStringLiteral("Error on update")).size(), 0)
        << audit.join(" | ").toStdString();
    for (int i = 1; i <= 30; ++i)
        EXPECT_EQ(audit.count(QStringLiteral("Begin ProcDB: ") + patchKey(i)), 1) << i;
}

TEST_F(ClusterTest, AStepKilledHalfWayIsFinishedOnAnotherNodeWithEveryRowOnce)
{
    // Row 03 waits on a lock of node 1 that this test holds, so the worker is
    // surely inside the patch transaction, rows 01 and 02 (a command that
    // commits) applied, when it is killed.
    const QString gate = QStringLiteral("gate-") + db->name();
    offerPatch({QStringLiteral("01 M insert into applied (v) values ('7.01.06.01');"),
                QStringLiteral("02 M create table made_by_patch (v int) engine=InnoDB;"),
                QStringLiteral("03 M insert into applied (v) select '7.01.06.03' from dual "
                               "where get_lock('%1', 600) = 1;")
                    .arg(gate),
                QStringLiteral("04 M insert into applied (v) values ('7.01.06.04');")});
    if (HasFatalFailure())
        return;
    ASSERT_EQ(db->scalar(QStringLiteral("select get_lock(?, 0)"), {gate}).toInt(), 1);
    const QString claimSeconds = QStringLiteral("4");
    WorkerSet first;
    QProcess &worker = first.start(*db, nodePort(1), QStringLiteral(UPDDB_WORKER),
                                   {QStringLiteral("ADMIN"), claimSeconds});
    qint64 session = 0;
    QDeadlineTimer deadline(60000);
    while (session == 0 && !deadline.hasExpired() && worker.state() != QProcess::NotRunning) {
        session = db->scalar(QStringLiteral("select id from information_schema.processlist "
                                            "where info like 'insert into applied (v) select%'"))
                      .toLongLong();
        if (session == 0)
            QThread::msleep(50);
    }
    ASSERT_NE(session, 0) << "the worker never reached row 03";
    worker.kill();
    first.finishAll(30000);
    db->exec(QStringLiteral("select release_lock(?)"), {gate});
    deadline.setRemainingTime(60000);
    while (db->scalar(QStringLiteral("select count(*) from information_schema.processlist "
                                     "where id = ?"),
                      {session})
               .toInt()
           != 0) {
        ASSERT_FALSE(deadline.hasExpired()) << "the killed worker's session stayed";
        QThread::msleep(50);
    }
    // What the command that commits took along stays: rows 01 and 02.
    EXPECT_EQ(applied(), QStringList {QStringLiteral("7.01.06.01")});
    EXPECT_EQ(rows(QStringLiteral("estado = 'P'")), 2);

    // The next start, on node 2: while the dead worker's claim lasts the step
    // is skipped, then it runs.
    deadline.setRemainingTime(60000);
    while (rows(QStringLiteral("estado <> 'P'")) > 0 && !deadline.hasExpired()) {
        WorkerSet next;
        next.start(*db, nodePort(2), QStringLiteral(UPDDB_WORKER),
                   {QStringLiteral("MORTE"), claimSeconds});
        EXPECT_TRUE(next.finishAll(60000));
    }
    EXPECT_EQ(applied(), QStringList({QStringLiteral("7.01.06.01"), QStringLiteral("7.01.06.03"),
                                      QStringLiteral("7.01.06.04")}));
    EXPECT_EQ(rows(QStringLiteral("estado <> 'P'")), 0);
    EXPECT_EQ(version(), patchKey(4));
    const QStringList audit = db->auditTexts();
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(audit.count(QStringLiteral("Exec M ProcDB: ") + patchKey(i)), 1) << i;
    EXPECT_EQ(audit.filter(QStringLiteral("Error on update")).size(), 0)
        << audit.join(" | ").toStdString();
}

namespace {

// Workstations of one company on every node forward its documents, with a
// slow peer; stopNode: that node leaves the cluster once forwarding began
// and comes back.
void forwardOnEveryNode(const TestDatabase &db, const QString &codcia, int stopNode)
{
    const QString channel = QStringLiteral("cluster-edoc-") + codcia;
    clearSoapRequests(channel);
    clearSoapAnswers(channel);
    CompanyDocs docs(db, codcia);
    ASSERT_TRUE(docs.isReady());
    QStringList all;
    for (int i = 1; i <= 15; ++i) {
        const QString code = QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'));
        docs.addDocument(code, QDateTime(QDate(2026, 12, 10), QTime(8, i)));
        all << code;
    }
    setSoapDelay(QStringLiteral("rcvxml"), 300, channel);
    syncNodes(db.name());

    auto overrides = soapPeerOverrides(channel, 30);
    overrides[QStringLiteral("Database/TimeoutSeconds")] = QStringLiteral("3");
    WorkerSet workers;
    for (int node = 1; node <= 3; ++node)
        workers.start(db, nodePort(node), QStringLiteral(EDOC_WORKER),
                      {codcia, QStringLiteral("200"), QStringLiteral("8")}, overrides);
    if (stopNode > 0) {
        QDeadlineTimer deadline(60000);
        while (soapRequests(QStringLiteral("rcvxml"), channel).size() < 3
               && !deadline.hasExpired())
            QThread::msleep(50);
        ASSERT_TRUE(galera("stopnode", stopNode));
        ASSERT_TRUE(galera("startnode", stopNode));
    }
    EXPECT_TRUE(workers.finishAll(150 * 1000));

    QStringList received;
    for (const QJsonObject &record : soapRequests(QStringLiteral("rcvxml"), channel))
        received << soapParam(record, QStringLiteral("doccod"));
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, all);
    EXPECT_EQ(docs.sent(), all);
    clearSoapAnswers(channel);
}

} // namespace

TEST_F(ClusterTest, WorkstationsOnEveryNodeForwardEachDocumentOnce)
{
    struct Case
    {
        const char *name;
        QString codcia;
        int stopNode;
    };
    const Case cases[] = {
        {"all nodes up", QStringLiteral("G1"), 0},
        {"a node stopped during the run", QStringLiteral("G2"), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        forwardOnEveryNode(*db, c.codcia, c.stopNode);
    }
}

TEST_F(ClusterTest, AUserSignedInOnTwoNodesGetsEachMessageOnce)
{
    onceonly::messagesDeliveredOnce(*db, {nodePort(1), nodePort(2)}, 5,
                                    QStringLiteral("once-cluster"), QStringLiteral(NOTIFY_WORKER),
                                    [this] { syncNodes(db->name()); });
}
