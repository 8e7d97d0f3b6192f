// Forwarding of electronic documents against a real MariaDB (with document
// databases of the test's own company codes) and PHP's SoapServer.
#include "base/connections.h"
#include "core/claims.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "platform/settingsstore.h"
#include "services/edoc/backoff.h"
#include "services/edoc/forwardingrun.h"
#include "services/edoc/sendxml.h"
#include "tests/services/companydocs.h"
#include "tests/support/exchanges.h"
#include "tests/support/logcapture.h"
#include "tests/support/ownserver.h"
#include "tests/support/soappeer.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"
#include "tests/support/workstation.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

QStringList receivedCodes(const QString &channel)
{
    QStringList codes;
    for (const QJsonObject &record : soapRequests(QStringLiteral("rcvxml"), channel))
        codes << soapParam(record, QStringLiteral("doccod"));
    return codes;
}

// Statements the server has run for a session connection so far.
qint64 questionsOn(const char *connection)
{
    QSqlQuery query(QSqlDatabase::database(QString::fromLatin1(connection), false));
    query.exec(QStringLiteral("show session status like 'Questions'"));
    return query.next() ? query.value(1).toLongLong() : -1;
}

QDateTime at(int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 12, 10), QTime(hour, minute));
}

QString code(int i)
{
    return QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0'));
}

// tests/harness/dropanswer.py before the test's server: the first run of a
// statement holding text is done by the server, and its answer is lost with
// the connection. Ends with the object.
class AnswerDropper
{
public:
    AnswerDropper(int backendPort, const QString &text)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(
            {testenv::sourceDir() + QStringLiteral("/tests/harness/dropanswer.py"),
             QString::number(backendPort), text});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // It prints its port once it listens.
        while (m_process.waitForReadyRead(20000)) {
            if (m_process.canReadLine()) {
                m_port = m_process.readLine().trimmed().toInt();
                break;
            }
        }
    }
    ~AnswerDropper()
    {
        m_process.closeWriteChannel(); // it ends when its input closes
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

class EdocTest : public ::testing::Test
{
protected:
    // Documents kept with the workstation go to per-user settings of this
    // run, not of whoever runs the tests.
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    }
    void SetUp() override
    {
        ASSERT_GT(soapPeerPort(), 0) << "the SoapPeer fixture is not running";
        ASSERT_TRUE(db.isReady());
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        channel = QStringLiteral("edoc-") + QString::fromLatin1(info->name()).left(40);
        clearSoapRequests(channel);
        clearSoapAnswers(channel);
        db.openSessionConnections();
        useSoapPeer(channel);
        SysInfo.GUID = QStringLiteral("GUID-EDOC-0001");
    }
    void TearDown() override
    {
        clearSoapAnswers(channel);
        closeSessionConnections();
    }

    // The company's document databases; the session signs in to it.
    std::unique_ptr<CompanyDocs> company(const QString &codcia)
    {
        auto docs = std::make_unique<CompanyDocs>(db, codcia);
        EXPECT_TRUE(docs->isReady()) << codcia.toStdString();
        SysInfo.codcia = codcia;
        return docs;
    }

    void lock(const CompanyDocs &docs, const QString &doccod)
    {
        db.exec(
            QStringLiteral("update %1.irsedoc set bloqueo = 1 where doccod = ?").arg(docs.gdb()),
            {doccod});
    }

    TestDatabase db {QStringLiteral("edoc")};
    QString channel;
};

} // namespace

TEST_F(EdocTest, SevenDocumentsGoNewestFirstFiveAtATime)
{
    const auto docs = company(QStringLiteral("E1"));
    // The document text as the single-byte source holds it, accents included.
    const QString text = QStringLiteral("<factura><cliente>Señor Muñoz Peñaherrera</cliente>"
                                        "<detalle>Café & té, 1º año</detalle></factura>");
    for (int i = 1; i <= 7; ++i)
        docs->addDocument(code(i), at(8 + i), text + code(i));

    EdocForwarder forwarder;
    EXPECT_TRUE(forwarder.tick());
    EXPECT_EQ(receivedCodes(channel), (QStringList {code(7), code(6), code(5), code(4), code(3)}));
    EXPECT_EQ(docs->sent(), (QStringList {code(3), code(4), code(5), code(6), code(7)}));

    const QJsonObject first = soapRequests(QStringLiteral("rcvxml"), channel).value(0);
    EXPECT_EQ(first.value(u"endpoint").toString(), QStringLiteral("/ws/wsedoc.php"));
    EXPECT_EQ(soapParamNames(first),
              (QStringList {"GUID", "fecgen", "fecemi", "fecven", "doctip", "doccod", "docleg",
                            "valdoc", "filxml"}));
    const std::pair<const char *, const char *> values[] = {
        {"GUID", "GUID-EDOC-0001"},
        {"fecgen", "2026-12-10 15:00:00"},
        {"fecemi", "2026-12-09 15:00:00"},
        {"fecven", "2027-01-09 15:00:00"},
        {"doctip", "01"},
        {"doccod", "D07"},
        {"docleg", "001-001-D07"},
        {"valdoc", "1234.5"},
    };
    for (const auto &[name, value] : values)
        EXPECT_EQ(soapParam(first, QString::fromLatin1(name)), QString::fromLatin1(value)) << name;
    const QByteArray decoded =
        QByteArray::fromBase64(soapParam(first, QStringLiteral("filxml")).toLatin1(),
                               QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_EQ(QString::fromUtf8(decoded), text + code(7));

    EXPECT_FALSE(docs->column(code(7), QStringLiteral("fecenv")).isNull());
    EXPECT_TRUE(docs->column(code(2), QStringLiteral("fecenv")).isNull());

    EXPECT_TRUE(forwarder.tick());
    EXPECT_EQ(receivedCodes(channel).mid(5), (QStringList {code(2), code(1)}));
    EXPECT_EQ(docs->sent().size(), 7);
    // Nothing left: the tick finds nothing, takes no claim and sends nothing.
    EXPECT_FALSE(forwarder.tick());
    EXPECT_EQ(receivedCodes(channel).size(), 7);
    EXPECT_EQ(
        db.scalar(QStringLiteral("select sum(bloqueo) from %1.irsedoc").arg(docs->gdb())).toInt(),
        0);
}

TEST_F(EdocTest, TheAnswerReadAsATruthValueDecidesWhetherTheDocumentIsSent)
{
    const auto docs = company(QStringLiteral("E2"));
    const struct
    {
        const char *answer;
        bool sent;
    } cases[] = {{"1", true},     {"-3", true},   {"true", true}, {"TRUE", true},
                 {" 2.5 ", true}, {"0", false},   {"", false},    {"false", false},
                 {"yes", false},  {"0.0", false}, {"nan", false}};
    int i = 0;
    for (const auto &c : cases) {
        const QString doccod = code(++i);
        docs->addDocument(doccod, at(9, i));
        lock(*docs, doccod);
        setSoapAnswer(QStringLiteral("rcvxml"), QString::fromUtf8(c.answer), channel);
        EXPECT_EQ(SendXML(QStringLiteral("01"), doccod), c.sent) << c.answer;
        EXPECT_EQ(docs->column(doccod, QStringLiteral("docenv")).toInt(), c.sent ? 1 : 0)
            << c.answer;
        EXPECT_EQ(docs->column(doccod, QStringLiteral("fecenv")).isNull(), !c.sent) << c.answer;
    }
    EXPECT_EQ(receivedCodes(channel).size(), i);

    // A fault is no answer at all.
    const QString failed = code(++i);
    docs->addDocument(failed, at(9, i));
    lock(*docs, failed);
    setSoapStatus(QStringLiteral("rcvxml"), 500, channel);
    EXPECT_FALSE(SendXML(QStringLiteral("01"), failed));
    EXPECT_EQ(docs->column(failed, QStringLiteral("docenv")).toInt(), 0);
}

TEST_F(EdocTest, OnlyALockedDocumentWithItsTextIsSent)
{
    const auto docs = company(QStringLiteral("E3"));
    docs->addDocument(QStringLiteral("UNLOCKED"), at(9));
    docs->addDocument(QStringLiteral("NOTEXT"), at(10), QString());
    lock(*docs, QStringLiteral("NOTEXT"));

    EXPECT_FALSE(SendXML(QStringLiteral("01"), QStringLiteral("UNLOCKED")));
    EXPECT_FALSE(SendXML(QStringLiteral("01"), QStringLiteral("NOTEXT")));
    EXPECT_FALSE(SendXML(QStringLiteral("02"), QStringLiteral("UNLOCKED"))); // another type
    EXPECT_TRUE(receivedCodes(channel).isEmpty());

    // The run locks each document itself (one locked already is another
    // run's), so the one with a text goes; the other stays unsent and unlocked.
    db.exec(QStringLiteral("update %1.irsedoc set bloqueo = 0").arg(docs->gdb()));
    EdocForwarder forwarder;
    forwarder.tick();
    EXPECT_EQ(receivedCodes(channel), QStringList {QStringLiteral("UNLOCKED")});
    EXPECT_EQ(docs->sent(), QStringList {QStringLiteral("UNLOCKED")});
    EXPECT_EQ(docs->column(QStringLiteral("NOTEXT"), QStringLiteral("bloqueo")).toInt(), 0);
}

TEST_F(EdocTest, AValueThatCannotBeProducedLeavesItsElementOut)
{
    const auto docs = company(QStringLiteral("E4"));
    docs->addDocument(QStringLiteral("NODATES"), at(9));
    db.exec(QStringLiteral("update %1.irsedoc set fecven = null, fecemi = null").arg(docs->gdb()));
    db.exec(QStringLiteral("update %1.docgen set detdoc = null").arg(docs->gim()));
    lock(*docs, QStringLiteral("NODATES"));
    setSoapAnswer(QStringLiteral("rcvxml"), QStringLiteral("1"), channel);

    EXPECT_TRUE(SendXML(QStringLiteral("01"), QStringLiteral("NODATES")));
    const QJsonObject record = soapRequests(QStringLiteral("rcvxml"), channel).value(0);
    EXPECT_EQ(soapParamNames(record),
              (QStringList {"GUID", "fecgen", "doctip", "doccod", "docleg", "valdoc", "filxml"}));
    // A NULL text is an empty element.
    EXPECT_EQ(soapParam(record, QStringLiteral("filxml")), QString());
}

TEST_F(EdocTest, ACompanyWithoutItsDocumentDatabasesEndsEachTickQuietly)
{
    SysInfo.codcia = QStringLiteral("EZ");
    db.exec(QStringLiteral("drop database if exists gdbEZ"));
    EdocForwarder forwarder;
    EXPECT_FALSE(forwarder.tick());
    EXPECT_FALSE(forwarder.tick());
    EXPECT_FALSE(forwarder.isRunning());
    EXPECT_TRUE(soapRequests({}, channel).isEmpty());

    // Documents but no texts database: nothing goes and nothing stays locked.
    const auto docs = company(QStringLiteral("E5"));
    docs->addDocument(QStringLiteral("ORPHAN"), at(9));
    db.exec(QStringLiteral("drop database %1").arg(docs->gim()));
    EXPECT_TRUE(forwarder.tick());
    EXPECT_TRUE(docs->sent().isEmpty());
    EXPECT_EQ(docs->column(QStringLiteral("ORPHAN"), QStringLiteral("bloqueo")).toInt(), 0);
}

TEST_F(EdocTest, ACompanyCodeThatIsNotOneBuildsNoStatement)
{
    const auto docs = company(QStringLiteral("E6"));
    docs->addDocument(QStringLiteral("SAFE"), at(9));
    EdocForwarder forwarder;
    for (const char *codcia : {"E6.irsedoc where 1=1 -- ", "E6;", "E 6", "E6`", "", "E66"}) {
        SysInfo.codcia = QString::fromLatin1(codcia);
        const qint64 before1 = questionsOn(DbConn1);
        const qint64 before2 = questionsOn(DbConn2);
        EXPECT_FALSE(forwarder.tick()) << codcia;
        EXPECT_FALSE(SendXML(QStringLiteral("01"), QStringLiteral("SAFE"))) << codcia;
        // Only the second reading of the counter itself.
        EXPECT_EQ(questionsOn(DbConn1) - before1, 1) << codcia;
        EXPECT_EQ(questionsOn(DbConn2) - before2, 1) << codcia;
    }
    EXPECT_TRUE(soapRequests({}, channel).isEmpty());
}

TEST_F(EdocTest, ATickThatComesDuringARunStartsNoSecondRun)
{
    const auto docs = company(QStringLiteral("E7"));
    for (int i = 1; i <= 5; ++i)
        docs->addDocument(code(i), at(8 + i));
    EdocForwarder forwarder;
    // Comes in with the run's first pump of the event loop.
    bool inner = true;
    QTimer::singleShot(0, [&] { inner = forwarder.tick(); });
    EXPECT_TRUE(forwarder.tick());
    EXPECT_FALSE(inner);
    QStringList received = receivedCodes(channel);
    EXPECT_EQ(received.size(), 5);
    received.removeDuplicates();
    EXPECT_EQ(received.size(), 5);
}

TEST_F(EdocTest, DocumentsTheServiceKeepsRefusingGiveWayToOlderOnes)
{
    const auto docs = company(QStringLiteral("E8"));
    QStringList refused, older;
    for (int i = 1; i <= 8; ++i) {
        docs->addDocument(code(i), at(8 + i));
        (i > 3 ? refused : older) << code(i);
    }
    for (const QString &doccod : std::as_const(refused))
        setSoapAnswerWhen(QStringLiteral("rcvxml"), QStringLiteral("doccod"), doccod,
                          QStringLiteral("0"), channel);

    qint64 now = 1000;
    EdocForwarder forwarder([&now] { return now; });
    for (int tick = 0; tick < 3 && docs->sent() != older; ++tick) {
        forwarder.tick();
        now += 6000;
    }
    EXPECT_EQ(docs->sent(), older);

    // A minute after their refusal the five are offered again, newest first;
    // refused once more, they wait two minutes.
    clearSoapRequests(channel);
    now += 60 * 1000;
    forwarder.tick();
    EXPECT_EQ(receivedCodes(channel), (QStringList {code(8), code(7), code(6), code(5), code(4)}));
    now += 61 * 1000;
    forwarder.tick();
    EXPECT_EQ(receivedCodes(channel).size(), 5);
    now += 60 * 1000;

    // One of them is accepted at last; it is sent and waits no more.
    clearSoapAnswers(channel);
    for (const QString &doccod : refused.mid(1))
        setSoapAnswerWhen(QStringLiteral("rcvxml"), QStringLiteral("doccod"), doccod,
                          QStringLiteral("0"), channel);
    forwarder.tick();
    EXPECT_EQ(receivedCodes(channel).size(), 10);
    EXPECT_TRUE(docs->sent().contains(refused.first()));
    EXPECT_EQ(forwarder.backoff().waitOf(QStringLiteral("A") + refused.first()), 0);
    EXPECT_EQ(forwarder.backoff().waitOf(QStringLiteral("A") + refused.last()), 4 * 60 * 1000);
}

TEST_F(EdocTest, AWorkstationSkipsTheTickWhileAnotherHoldsTheCompany)
{
    const auto docs = company(QStringLiteral("EA"));
    docs->addDocument(QStringLiteral("HELD"), at(9));
    // Another workstation holds the company's claim.
    ASSERT_TRUE(createClaimTable(QString::fromLatin1(DbConn1)));
    const QString name = EdocForwarder::claimName(docs->gdb());
    db.exec(QStringLiteral("insert into tallock values (?, 'caja9/77/1', now(6) + interval 60 "
                           "second)"),
            {name});
    EdocForwarder forwarder;
    EXPECT_FALSE(forwarder.tick());
    EXPECT_TRUE(receivedCodes(channel).isEmpty());
    EXPECT_EQ(docs->column(QStringLiteral("HELD"), QStringLiteral("bloqueo")).toInt(), 0);

    // Its holder died: once the claim expires this workstation takes over.
    db.exec(QStringLiteral("update tallock set expira = now(6) - interval 1 second"));
    EXPECT_TRUE(forwarder.tick());
    EXPECT_EQ(docs->sent(), QStringList {QStringLiteral("HELD")});
    // The run gave the company back.
    EXPECT_TRUE(
        db.scalar(QStringLiteral("select holder from tallock where nombre = ?"), {name}).isNull());
}

TEST_F(EdocTest, AnIdleTickWritesNothing)
{
    const auto docs = company(QStringLiteral("EI"));
    docs->addDocument(QStringLiteral("LOCKED"), at(9));
    lock(*docs, QStringLiteral("LOCKED")); // being sent by another workstation
    EdocForwarder forwarder;
    const qint64 before = db.scalar(QStringLiteral("select count(*) from information_schema."
                                                   "tables where table_name = 'tallock' and "
                                                   "table_schema = database()"))
                              .toLongLong();
    EXPECT_FALSE(forwarder.tick());
    // No claim was asked for: not even its table was made.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from information_schema.tables where "
                                       "table_name = 'tallock' and table_schema = database()"))
                  .toLongLong(),
              before);
    EXPECT_TRUE(receivedCodes(channel).isEmpty());
}

TEST_F(EdocTest, AnIdleTickIsOneRunOfAStatementPreparedOnce)
{
    const auto docs = company(QStringLiteral("EJ"));
    docs->addDocument(QStringLiteral("LOCKED"), at(9));
    lock(*docs, QStringLiteral("LOCKED"));
    const QString conn2 = QString::fromLatin1(DbConn2);
    EdocForwarder forwarder;
    EXPECT_FALSE(forwarder.tick()); // asks for the tables, prepares the read
    const auto before = statementExchanges(conn2);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(forwarder.tick());
    EXPECT_EQ(exchangesSince(before, statementExchanges(conn2)),
              (QMap<QString, qint64> {{QStringLiteral("Com_select"), 3},
                                      {QStringLiteral("Com_stmt_execute"), 3}}));

    // Tables that went away fail the read once; the next tick asks again,
    // and from then on a tick sends nothing.
    db.exec(QStringLiteral("drop table %1.irsedoc").arg(docs->gdb()));
    EXPECT_FALSE(forwarder.tick());
    const auto failed = statementExchanges(conn2);
    EXPECT_FALSE(forwarder.tick());
    EXPECT_FALSE(exchangesSince(failed, statementExchanges(conn2)).isEmpty());
    const auto known = statementExchanges(conn2);
    EXPECT_FALSE(forwarder.tick());
    EXPECT_FALSE(forwarder.tick());
    EXPECT_TRUE(exchangesSince(known, statementExchanges(conn2)).isEmpty());
}

TEST_F(EdocTest, ARunThatStopsOnAFailedUnlockLeavesNoDocumentLocked)
{
    const auto docs = company(QStringLiteral("EB"));
    docs->addDocument(QStringLiteral("NEWER"), at(10));
    docs->addDocument(QStringLiteral("OLDER"), at(9));
    // The server refuses the run's own unlock statement (on DbConn2).
    QSqlQuery id(QSqlDatabase::database(QString::fromLatin1(DbConn2), false));
    ASSERT_TRUE(id.exec(QStringLiteral("select connection_id()")) && id.next());
    ASSERT_TRUE(db.exec(QStringLiteral("create trigger %1.refuse_unlock before update on "
                                       "%1.irsedoc for each row begin if new.bloqueo = 0 and "
                                       "connection_id() = %2 then signal sqlstate '45000' set "
                                       "message_text = 'unlock refused'; end if; end")
                            .arg(docs->gdb())
                            .arg(id.value(0).toLongLong()))
                    .isActive());

    EdocForwarder forwarder;
    EXPECT_TRUE(forwarder.tick());
    EXPECT_EQ(receivedCodes(channel), QStringList {QStringLiteral("NEWER")});
    EXPECT_EQ(
        db.scalar(QStringLiteral("select sum(bloqueo) from %1.irsedoc").arg(docs->gdb())).toInt(),
        0);

    db.exec(QStringLiteral("drop trigger %1.refuse_unlock").arg(docs->gdb()));
    EXPECT_TRUE(forwarder.tick());
    EXPECT_EQ(docs->sent(), (QStringList {QStringLiteral("NEWER"), QStringLiteral("OLDER")}));
}

TEST_F(EdocTest, ARunWhoseConnectionIsLostGoesOnWithItsClaim)
{
    const auto docs = company(QStringLiteral("EC"));
    docs->addDocument(QStringLiteral("FIRST"), at(10));
    docs->addDocument(QStringLiteral("SECOND"), at(9));
    QSqlQuery id(QSqlDatabase::database(QString::fromLatin1(DbConn2), false));
    ASSERT_TRUE(id.exec(QStringLiteral("select connection_id()")) && id.next());
    const qint64 session = id.value(0).toLongLong();
    id.finish();

    // Inside the run, the session that took the claim is lost (a server
    // restart, say). The claim is a row, not a property of the session: the
    // run reopens the connection and goes on, each document sent once.
    QTimer::singleShot(0, [&] { db.exec(QStringLiteral("kill connection %1").arg(session)); });
    EdocForwarder forwarder;
    EXPECT_TRUE(forwarder.tick());
    EXPECT_EQ(receivedCodes(channel),
              (QStringList {QStringLiteral("FIRST"), QStringLiteral("SECOND")}));
    EXPECT_EQ(docs->sent(), (QStringList {QStringLiteral("FIRST"), QStringLiteral("SECOND")}));
    EXPECT_EQ(
        db.scalar(QStringLiteral("select sum(bloqueo) from %1.irsedoc").arg(docs->gdb())).toInt(),
        0);
}

TEST_F(EdocTest, ADocumentWhoseTakeLostItsAnswerIsUnlockedByALaterTick)
{
    const auto docs = company(QStringLiteral("EL"));
    docs->addDocument(QStringLiteral("LOST"), at(10));
    // The run's connection goes through a relay that lets the take through
    // to the server and cuts the connection as its answer comes back.
    AnswerDropper relay(TestDatabase::port(), QStringLiteral("set bloqueo = 1"));
    ASSERT_GT(relay.port(), 0);
    QSqlDatabase conn2 = QSqlDatabase::database(QString::fromLatin1(DbConn2), false);
    conn2.close();
    conn2.setPort(relay.port());
    ASSERT_TRUE(conn2.open()) << conn2.lastError().text().toStdString();

    EdocForwarder forwarder;
    forwarder.tick();
    EXPECT_EQ(docs->column(QStringLiteral("LOST"), QStringLiteral("bloqueo")).toInt(), 1)
        << "the take was not written: the relay did not cut where it should";
    EXPECT_TRUE(receivedCodes(channel).isEmpty());

    // Not while another workstation holds the company: the lock may be its own.
    const QString name = EdocForwarder::claimName(docs->gdb());
    db.exec(QStringLiteral("update tallock set holder = 'caja9/77/1', "
                           "expira = now(6) + interval 60 second where nombre = ?"),
            {name});
    forwarder.tick();
    EXPECT_EQ(docs->column(QStringLiteral("LOST"), QStringLiteral("bloqueo")).toInt(), 1);
    EXPECT_TRUE(receivedCodes(channel).isEmpty());
    db.exec(QStringLiteral("update tallock set expira = now(6) - interval 1 second"));

    // Unlocked, then sent: once.
    for (int i = 0; i < 2; ++i)
        forwarder.tick();
    EXPECT_EQ(receivedCodes(channel), QStringList {QStringLiteral("LOST")});
    EXPECT_EQ(docs->sent(), QStringList {QStringLiteral("LOST")});
    EXPECT_EQ(docs->column(QStringLiteral("LOST"), QStringLiteral("bloqueo")).toInt(), 0);
}

TEST_F(EdocTest, ADocumentAnotherRunTookBetweenOurReadAndOurTakeIsLeftToIt)
{
    const auto docs = company(QStringLiteral("EM"));
    docs->addDocument(QStringLiteral("RACE"), at(10));
    ASSERT_TRUE(createClaimTable(QString::fromLatin1(DbConn1)));
    // Another run takes the document as soon as this one has read it: when
    // this one takes the company's claim (a claim that expired under the
    // other). Nobody may lock a locked document, not even to the same value.
    ASSERT_TRUE(
        db.exec(QStringLiteral("create trigger other_run after update on tallock for each "
                               "row begin if new.nombre = '%1' then update %2.irsedoc set "
                               "bloqueo = 1 where codacc = 'ARACE' and bloqueo = 0; end if; "
                               "end")
                    .arg(EdocForwarder::claimName(docs->gdb()), docs->gdb()))
            .isActive());
    ASSERT_TRUE(db.exec(QStringLiteral("create trigger %1.locked_once before update on "
                                       "%1.irsedoc for each row begin if old.bloqueo = 1 and "
                                       "new.bloqueo = 1 and new.docenv = 0 then signal "
                                       "sqlstate '45000' set message_text = 'the document is "
                                       "locked already'; end if; end")
                            .arg(docs->gdb()))
                    .isActive());

    EdocForwarder forwarder;
    for (int i = 0; i < 3; ++i)
        forwarder.tick();
    EXPECT_TRUE(receivedCodes(channel).isEmpty());
    EXPECT_EQ(docs->column(QStringLiteral("RACE"), QStringLiteral("bloqueo")).toInt(), 1);
    EXPECT_TRUE(docs->sent().isEmpty());
    db.exec(QStringLiteral("drop trigger other_run"));
}

TEST_F(EdocTest, AConflictOnTheCompanysClaimSkipsTheTickWithoutAFailure)
{
    const auto docs = company(QStringLiteral("EN"));
    docs->addDocument(QStringLiteral("WAITS"), at(10));
    const QString conn2 = QString::fromLatin1(DbConn2);
    ASSERT_TRUE(createClaimTable(conn2));
    const QString name = EdocForwarder::claimName(docs->gdb());
    db.exec(QStringLiteral("insert into tallock (nombre) values (?)"), {name});
    // Another workstation is taking the claim at this moment: its row stays
    // locked until after this one's wait for it has run out (1205).
    ASSERT_TRUE(sqlExec(conn2, QStringLiteral("set session innodb_lock_wait_timeout = 1")));
    db.exec(QStringLiteral("start transaction"));
    ASSERT_TRUE(db.exec(QStringLiteral("select * from tallock where nombre = ? for update"), {name})
                    .isActive());

    EdocForwarder forwarder;
    {
        const LogCapture warnings; // warnings and above, of every category
        EXPECT_FALSE(forwarder.tick());
        EXPECT_EQ(warnings.text(), QString());
    }
    db.exec(QStringLiteral("rollback"));
    EXPECT_TRUE(receivedCodes(channel).isEmpty());
    EXPECT_EQ(docs->column(QStringLiteral("WAITS"), QStringLiteral("bloqueo")).toInt(), 0);
    EXPECT_TRUE(
        db.scalar(QStringLiteral("select holder from tallock where nombre = ?"), {name}).isNull());

    // Once the other one is through, the next tick sends it.
    EXPECT_TRUE(forwarder.tick());
    EXPECT_EQ(receivedCodes(channel), QStringList {QStringLiteral("WAITS")});
}

// A workstation killed while the service had the document: the service may
// have taken it, so it stays locked, and the next start tells the
// administrators of it once.
TEST_F(EdocTest, ADocumentLeftInItsCallIsToldToTheAdministratorsOnce)
{
    const auto docs = company(QStringLiteral("EO"));
    docs->addDocument(QStringLiteral("CUT"), at(10));
    db.exec(QStringLiteral("insert into usuarios (userid, usrnom, admin) values "
                           "('01001', 'Ana Admin', 1), ('01002', 'Luis Admin', 1), "
                           "('00900', 'Soporte', 1), ('01003', 'Caja', 0)"));
    setSoapDelay(QStringLiteral("rcvxml"), 5000, channel);

    QTemporaryDir folder;
    const QString install = db.writeInstallFile(folder.path(), soapPeerOverrides(channel, 90));
    ASSERT_FALSE(install.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALMENO_INSTALL"), install);
    // The same user on the same computer: its per-user settings are ours.
    QDir settingsHome =
        QFileInfo(platform::userSettings(QStringLiteral("Talmeno"))->fileName()).dir();
    settingsHome.cdUp();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsHome.absolutePath());
    QProcess workstation;
    workstation.setProcessEnvironment(env);
    workstation.setProcessChannelMode(QProcess::ForwardedChannels);
    workstation.start(QStringLiteral(EDOC_WORKER), {QStringLiteral("EO"), QStringLiteral("20")});
    ASSERT_TRUE(workstation.waitForStarted());
    const QDeadlineTimer deadline(30 * 1000);
    while (receivedCodes(channel).isEmpty() && !deadline.hasExpired())
        QThread::msleep(50);
    workstation.kill();
    workstation.waitForFinished();
    ASSERT_EQ(receivedCodes(channel), QStringList {QStringLiteral("CUT")});
    clearSoapAnswers(channel);

    // Its claim on the company expires; this workstation, signed in to the
    // same database, goes on.
    SysInfo.install.dbName = db.name();
    db.exec(QStringLiteral("update tallock set expira = now(6) - interval 1 second"));
    const auto toldAdmins = [&] {
        QStringList rows;
        QSqlQuery query = db.exec(
            QStringLiteral("select usrfin, detmsg from sysmsg where estado = 0 order by usrfin"));
        while (query.next())
            rows << query.value(0).toString() + u' ' + query.value(1).toString();
        return rows;
    };
    EdocForwarder forwarder;
    {
        const LogCapture log("talmeno.edoc");
        forwarder.tick();
        EXPECT_TRUE(log.text().contains(QStringLiteral("ACUT")) && log.text().contains(u"EO"))
            << log.text().toStdString();
    }
    const QStringList told = toldAdmins();
    ASSERT_EQ(told.size(), 2) << told.join(u'\n').toStdString();
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("01001 ")));
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("01002 ")));
    for (const QString &row : told) {
        EXPECT_TRUE(row.contains(QStringLiteral("01 CUT")) && row.contains(QStringLiteral("EO")))
            << row.toStdString();
    }
    // Left to them: locked, not sent again, and told once.
    for (int i = 0; i < 2; ++i)
        forwarder.tick();
    EXPECT_EQ(toldAdmins(), told);
    EXPECT_EQ(receivedCodes(channel), QStringList {QStringLiteral("CUT")});
    EXPECT_EQ(docs->column(QStringLiteral("CUT"), QStringLiteral("bloqueo")).toInt(), 1);
    EXPECT_TRUE(docs->sent().isEmpty());
}

TEST(EdocBackoffTest, TheWaitDoublesFromAMinuteUpToAnHour)
{
    const qint64 minute = 60 * 1000;
    EdocBackoff backoff;
    const qint64 expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    qint64 now = 0;
    for (qint64 wait : expected) {
        backoff.failed(QStringLiteral("A1"), now);
        EXPECT_EQ(backoff.waitOf(QStringLiteral("A1")), wait * minute);
        EXPECT_EQ(backoff.waiting(now + wait * minute - 1), QStringList {QStringLiteral("A1")});
        EXPECT_TRUE(backoff.waiting(now + wait * minute).isEmpty());
        now += wait * minute;
    }
    backoff.succeeded(QStringLiteral("A1"));
    backoff.failed(QStringLiteral("A1"), now);
    EXPECT_EQ(backoff.waitOf(QStringLiteral("A1")), minute);
}

TEST_F(EdocTest, TwoWorkstationsOnOneCompanySendEveryDocumentOnce)
{
    const auto docs = company(QStringLiteral("E9"));
    for (int i = 1; i <= 20; ++i)
        docs->addDocument(code(i), at(1, i));
    setSoapDelay(QStringLiteral("rcvxml"), 150, channel);

    QTemporaryDir folder;
    const QString install = db.writeInstallFile(folder.path(), soapPeerOverrides(channel, 30));
    ASSERT_FALSE(install.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALMENO_INSTALL"), install);
    QProcess workstations[2];
    for (QProcess &workstation : workstations) {
        workstation.setProcessEnvironment(env);
        workstation.setProcessChannelMode(QProcess::ForwardedChannels);
        workstation.start(QStringLiteral(EDOC_WORKER),
                          {QStringLiteral("E9"), QStringLiteral("20")});
    }
    for (QProcess &workstation : workstations) {
        ASSERT_TRUE(workstation.waitForFinished(150 * 1000));
        EXPECT_EQ(workstation.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(workstation.exitCode(), 0);
    }
    QStringList received = receivedCodes(channel);
    received.sort();
    QStringList all;
    for (int i = 1; i <= 20; ++i)
        all << code(i);
    EXPECT_EQ(received, all);
    EXPECT_EQ(docs->sent(), all);
}

// A document the service accepted while the database could not take its
// mark: kept with the workstation, never sent again, marked once the
// database answers, by this program or by its next start.
TEST(EdocAcceptedTest, ADocumentAcceptedWhoseMarkFailsIsNeverSentAgain)
{
    ASSERT_GT(soapPeerPort(), 0) << "the SoapPeer fixture is not running";
    // The database stops on a server of this test's own; the other services
    // stay those of the fixtures.
    const QByteArray fixtures = qgetenv("TALMENO_TEST_STATE");
    OwnServer server;
    ASSERT_TRUE(server.isRunning());
    TestDatabase::useServerPort(testenv::servicePort(QStringLiteral("mariadb")));
    qputenv("TALMENO_TEST_STATE", fixtures);
    struct Back
    {
        ~Back() { TestDatabase::useServerPort(0); }
    } back;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    TestDatabase db(QStringLiteral("edocaccepted"));
    ASSERT_TRUE(db.isReady());

    enum class Failure { MarkRefused, DatabaseStopped };
    struct Case
    {
        const char *name;
        QString codcia;
        Failure failure;
        bool restart; // the program starts again before the mark is in
    };
    const Case cases[] = {
        {"mark refused, same program", QStringLiteral("F1"), Failure::MarkRefused, false},
        {"mark refused, next start", QStringLiteral("F2"), Failure::MarkRefused, true},
        {"database stopped during the wait", QStringLiteral("F3"), Failure::DatabaseStopped, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString channel = QStringLiteral("edoc-accepted-") + c.codcia;
        clearSoapRequests(channel);
        clearSoapAnswers(channel);
        CompanyDocs docs(db, c.codcia);
        ASSERT_TRUE(docs.isReady());
        docs.addDocument(QStringLiteral("KEPT"), at(9));
        // The session as the program opens it, with a short read time-out.
        auto overrides = soapPeerOverrides(channel, 30);
        overrides[QStringLiteral("Database/TimeoutSeconds")] = QStringLiteral("2");
        qputenv("TALMENO_INSTALL", db.writeInstallFile(home.path(), overrides).toLocal8Bit());
        ASSERT_EQ(testenv::openWorkstationSession(), 0);
        SysInfo.codcia = c.codcia;

        if (c.failure == Failure::MarkRefused) {
            ASSERT_TRUE(db.exec(QStringLiteral("create trigger %1.refuse_mark before update on "
                                               "%1.irsedoc for each row begin if new.docenv = 1 "
                                               "then signal sqlstate '45000' set message_text = "
                                               "'mark refused'; end if; end")
                                    .arg(docs.gdb()))
                            .isActive());
        }
        setSoapDelay(QStringLiteral("rcvxml"), 1500, channel);
        qint64 now = 0;
        auto forwarder = std::make_unique<EdocForwarder>([&now] { return now; });
        // Once the request has reached the service, the server stops for
        // longer than the read time-out: the mark cannot be written.
        bool stopped = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (c.failure == Failure::DatabaseStopped && !stopped
                && !soapRequests(QStringLiteral("rcvxml"), channel).isEmpty())
                stopped = server.freeze(std::chrono::seconds(10));
        });
        watch.start(20);
        {
            const LogCapture sqlLog("talmeno.sql");
            EXPECT_TRUE(forwarder->tick());
            // A stopped server costs the tick one time-out: the claim is
            // left to expire rather than waited on a second time.
            if (c.failure == Failure::DatabaseStopped)
                EXPECT_EQ(sqlLog.text().count(QStringLiteral("did not answer")), 1)
                    << sqlLog.text().toStdString();
        }
        watch.stop();
        EXPECT_EQ(c.failure == Failure::DatabaseStopped, stopped);
        server.thaw();
        EXPECT_EQ(receivedCodes(channel), QStringList {QStringLiteral("KEPT")});
        EXPECT_TRUE(docs.sent().isEmpty());

        // Long past any back-off, while the mark still cannot be written.
        now += 3600 * 1000;
        forwarder->tick();
        if (c.restart) {
            forwarder.reset();
            closeSessionConnections();
            ASSERT_EQ(testenv::openWorkstationSession(), 0);
            SysInfo.codcia = c.codcia;
            forwarder = std::make_unique<EdocForwarder>([&now] { return now; });
        }
        now += 3600 * 1000;
        forwarder->tick();
        EXPECT_EQ(receivedCodes(channel), QStringList {QStringLiteral("KEPT")});

        // The database takes marks again: this tick writes it.
        if (c.failure == Failure::MarkRefused)
            db.exec(QStringLiteral("drop trigger %1.refuse_mark").arg(docs.gdb()));
        now += 3600 * 1000;
        forwarder->tick();
        EXPECT_EQ(receivedCodes(channel), QStringList {QStringLiteral("KEPT")});
        EXPECT_EQ(docs.sent(), QStringList {QStringLiteral("KEPT")});
        EXPECT_EQ(docs.column(QStringLiteral("KEPT"), QStringLiteral("bloqueo")).toInt(), 0);
        forwarder.reset();
        closeSessionConnections();
        clearSoapAnswers(channel);
    }
}
