// Signing in over TLS against a MariaDB server of the test's own that
// requires it of the program's user, and what a server that fails the
// checks gets to see.
#include "base/connections.h"
#include "base/textcodec.h"
#include "core/session.h"
#include "core/startup.h"
#include "tests/support/logcapture.h"
#include "tests/support/namedpipe.h"
#include "tests/support/soappeer.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"
#include "tests/support/tlsserver.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace {

// The program's user, created anew for each test with "require ssl"; the password goes into the
// install file only in encoded form, and the failure cases check that it never shows up in an
// error report.
const QString kUser = QStringLiteral("talprog");
const QString kPassword = QStringLiteral("Clave-TLS-7781");

// Every interactive start-up step is a no-op, the login counts as accepted and the patch step as
// passed, so Main runs unattended up to and past opening the database connections.
StartupSteps quietSteps()
{
    StartupSteps s;
    s.showWait = [] {};
    s.setWaitCaption = [](const QString &) {};
    s.closeWait = [] {};
    s.loadLogin = [] {};
    s.selfUpdateFtp = [] {};
    s.selfUpdateDir = [] {};
    s.showLogin = [] { return true; };
    s.patchStep = [](QString *) { return true; };
    s.loadMainForm = [] {};
    return s;
}

// Passes one connection through to a server and keeps what the client sent.
class RecordingRelay
{
public:
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads
    // back; if any of the three calls fails the constructor returns with m_port still 0 and no
    // thread, which is what a caller tests through port().
    explicit RecordingRelay(int targetPort) : m_target(targetPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    // m_stop is set before the join because the relay thread looks at it only between polls of at
    // most 100 ms, so the join waits no longer than about one poll.
    ~RecordingRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    // The relay thread appends to m_fromClient under the same mutex, so the bytes are copied out
    // while it is held.
    QByteArray fromClient() const
    {
        std::lock_guard lock(m_mutex);
        return m_fromClient;
    }

private:
    // Serves exactly one connection: it waits for a client, opens its own connection to m_target,
    // then copies bytes both ways until either end closes or fails. Only the client's bytes are
    // kept.
    void run()
    {
        // A poll result of 0 is a timeout, so the loop keeps waiting; a ready listener or a poll
        // error ends the wait.
        pollfd waiting {m_listener, POLLIN, 0};
        while (!m_stop && ::poll(&waiting, 1, 100) == 0) {
        }
        if (m_stop)
            return;
        const int client = ::accept(m_listener, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(m_target));
        // If the accept or the connect fails, both sockets are closed, so the client sees its
        // connection drop without reaching the server.
        if (client < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[4096];
        while (!m_stop) {
            // A timeout or a poll error leads back to the m_stop check instead of reading.
            if (::poll(ends, 2, 100) <= 0)
                continue;
            bool closed = false;
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error are watched as well as input, so a closed end is read, gets 0
                // or less, and ends the relay.
                if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    closed = true;
                    break;
                }
                // ends[0] is the client, so only client-to-server traffic is recorded, and it is
                // recorded before it is forwarded.
                if (i == 0) {
                    std::lock_guard lock(m_mutex);
                    m_fromClient.append(buffer, got);
                }
                // A short or failed write to the other end also ends the relay.
                if (::write(ends[1 - i].fd, buffer, size_t(got)) != got)
                    closed = true;
            }
            if (closed)
                break;
        }
        ::close(client);
        ::close(server);
    }

    int m_target;
    int m_listener = -1;
    // Stays 0 unless bind, listen and getsockname all succeeded.
    int m_port = 0;
    // Atomic because the destructor writes it on one thread while run reads it on the relay
    // thread.
    std::atomic<bool> m_stop {false};
    mutable std::mutex m_mutex;
    QByteArray m_fromClient;
    std::thread m_thread;
};

class DatabaseTls : public ::testing::Test
{
protected:
    // The shared test server's port is kept for the relay test, where it serves as the server
    // without TLS; one TLS server is started for the whole suite and deleted after it.
    static void SetUpTestSuite()
    {
        s_sharedPort = TestDatabase::port();
        s_tls = new TlsTestServer;
    }
    static void TearDownTestSuite() { delete s_tls; }

    void SetUp() override
    {
        ASSERT_TRUE(s_tls->isRunning());
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(QStringLiteral("dbtls"), TestDatabase::WithDemoData);
        ASSERT_TRUE(db->isReady());
        // The user is dropped first so that one left over from an earlier run does not make the
        // create fail.
        db->exec(QStringLiteral("drop user if exists '%1'@'%'").arg(kUser));
        ASSERT_TRUE(db->exec(QStringLiteral("create user '%1'@'%' identified by '%2' require ssl")
                                 .arg(kUser, kPassword))
                        .isActive());
        ASSERT_TRUE(db->exec(QStringLiteral("grant all on *.* to '%1'@'%'").arg(kUser)).isActive());
    }
    // The install file variable is unset so later tests do not read this test's file, and
    // serve("server") puts back the default certificate, because the failure cases switch it.
    void TearDown() override
    {
        closeSessionConnections();
        qunsetenv("TALMENO_INSTALL");
        if (db) {
            db->exec(QStringLiteral("drop user if exists '%1'@'%'").arg(kUser));
            serve("server");
        }
        db.reset();
    }

    // The TLS server switches to the named certificate, and "flush ssl" has the database server
    // reload it; both must succeed.
    bool serve(const char *name)
    {
        return s_tls->serve(QString::fromLatin1(name))
            && db->exec(QStringLiteral("flush ssl")).isActive();
    }
    QString cert(const char *file) const { return s_tls->cert(QString::fromLatin1(file)); }

    // Overrides are applied after the user and password, so they win; for example, an override for
    // Database/TlsCa replaces any value soapPeerOverrides gave. The channel's recorded SOAP
    // requests are cleared first, so a later wait counts only this run's reports.
    void useInstallFile(const QString &channel, const std::map<QString, QString> &overrides)
    {
        auto values = soapPeerOverrides(channel);
        values[QStringLiteral("Database/User")] = kUser;
        values[QStringLiteral("Database/Password")] = EncodeText(kPassword);
        for (const auto &[key, value] : overrides)
            values[key] = value;
        clearSoapRequests(channel);
        qputenv("TALMENO_INSTALL", db->writeInstallFile(dir.path(), values).toLocal8Bit());
    }

    static inline int s_sharedPort = 0;
    static inline TlsTestServer *s_tls = nullptr;

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
};

} // namespace

TEST_F(DatabaseTls, SignInRunsEncryptedWithTheSitesCa)
{
    useInstallFile(QStringLiteral("dbtls_ok"), {{QStringLiteral("Database/TlsCa"), cert("ca.pem")}});
    ASSERT_EQ(Main(quietSteps()), StartupOutcome::Running) << qPrintable(ErrInfo.ErrDesc);
    // This runs after Main and before the checks, so all four connections below are queried after
    // start-up has finished.
    finishDeferredStartup();
    for (const char *name : {DbConn1, DbConn2, DbConn3, DbConn4}) {
        QSqlQuery query(QSqlDatabase::database(QString::fromLatin1(name)));
        // The status row is name and value, so column 1 holds the cipher; an empty value means the
        // session is not encrypted.
        ASSERT_TRUE(query.exec(QStringLiteral("show status like 'Ssl_cipher'")) && query.next())
            << name;
        EXPECT_FALSE(query.value(1).toString().isEmpty()) << name;
    }
    // Exactly one audit entry, the login, shows that the sign-in went through once.
    EXPECT_EQ(db->auditTexts(), QStringList {"Login"});
}

TEST_F(DatabaseTls, AClientCertificateIsPresentedWhenSet)
{
    // With x509 required, the server turns away any client that does not present a certificate, so
    // the Running outcome shows that TlsCert and TlsKey were used.
    db->exec(QStringLiteral("alter user '%1'@'%' require x509").arg(kUser));
    useInstallFile(QStringLiteral("dbtls_x509"),
                   {{QStringLiteral("Database/TlsCa"), cert("ca.pem")},
                    {QStringLiteral("Database/TlsCert"), cert("client.pem")},
                    {QStringLiteral("Database/TlsKey"), cert("client.key")}});
    EXPECT_EQ(Main(quietSteps()), StartupOutcome::Running) << qPrintable(ErrInfo.ErrDesc);
}

TEST_F(DatabaseTls, AServerThatFailsTheCheckIsRefusedLikeADownOne)
{
    struct Case
    {
        const char *name;
        const char *serverCert;
        const char *ca;
        const char *reason; // in the log line and the error report
    };
    const Case cases[] = {
        {"unknown CA", "server", "other-ca.pem", "self-signed certificate in certificate chain"},
        {"expired certificate", "expired", "ca.pem", "expired"},
        {"certificate for another host", "wronghost", "ca.pem", "Validation of SSL server certificate failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(serve(c.serverCert));
        // Each case gets its own channel, for example "dbtls_expired", so the wait below counts
        // only that case's error report.
        const QString channel = QStringLiteral("dbtls_") + QString::fromLatin1(c.serverCert);
        useInstallFile(channel, {{QStringLiteral("Database/TlsCa"), cert(c.ca)}});
        LogCapture log("talmeno.base");
        Main(quietSteps());
        finishDeferredStartup();
        EXPECT_EQ(ErrInfo.ErrNum, OpenConnectionsFailed);
        EXPECT_TRUE(log.text().contains(QLatin1String("cannot open database connection")))
            << qPrintable(log.text());
        EXPECT_TRUE(log.text().contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << qPrintable(log.text());
        const QList<QJsonObject> reports =
            waitForSoapRequests(QStringLiteral("talerror"), 1, 5000, channel);
        ASSERT_EQ(reports.size(), 1);
        const QJsonObject values = reports.first().value(QStringLiteral("values")).toObject();
        // The error number arrives in the report as text, so it is compared as the string "120".
        EXPECT_EQ(values.value(QStringLiteral("ErrNum")).toString(), QStringLiteral("120"));
        EXPECT_FALSE(values.value(QStringLiteral("ErrDesc")).toString().contains(kPassword));
        EXPECT_TRUE(db->auditTexts().isEmpty());
        // The connections are closed between cases so the next Main starts with none open.
        closeSessionConnections();
    }
}

TEST_F(DatabaseTls, AServerWithoutTlsGetsNothingFromTheClient)
{
    // The shared server offers no TLS; the relay keeps what reaches it.
    RecordingRelay relay(s_sharedPort);
    // A port of 0 means the relay could not listen.
    ASSERT_NE(relay.port(), 0);
    useInstallFile(QStringLiteral("dbtls_plain"),
                   {{QStringLiteral("Database/TlsCa"), cert("ca.pem")},
                    {QStringLiteral("Database/Port"), QString::number(relay.port())}});
    LogCapture log("talmeno.base");
    Main(quietSteps());
    EXPECT_EQ(ErrInfo.ErrNum, OpenConnectionsFailed);
    EXPECT_TRUE(log.text().contains(QLatin1String("SSL is required"))) << qPrintable(log.text());
    // Not even the login packet with the user's name: the client hangs up
    // on the server's greeting.
    EXPECT_TRUE(relay.fromClient().isEmpty()) << relay.fromClient().toHex().constData();
    EXPECT_TRUE(db->auditTexts().isEmpty());
}

TEST_F(DatabaseTls, AMissingOrForeignCaFileFailsBeforeConnecting)
{
    QFile notPem(dir.filePath(QStringLiteral("notpem.txt")));
    ASSERT_TRUE(notPem.open(QIODevice::WriteOnly));
    notPem.write("just text\n");
    notPem.close();
    // Opening it would hold the start until a writer came.
    const NamedPipe pipe(dir.filePath(QStringLiteral("pipe.pem")));
    ASSERT_TRUE(pipe.isMade());
    const QString tlsCa = QStringLiteral("Database/TlsCa");
    const QString ca = cert("ca.pem");
    struct Case
    {
        const char *name;
        std::map<QString, QString> keys;
        const char *says;
    };
    const Case cases[] = {
        {"CA missing", {{tlsCa, dir.filePath(QStringLiteral("absent.pem"))}}, "TlsCa"},
        {"CA not PEM", {{tlsCa, notPem.fileName()}}, "not a PEM file"},
        {"a \";\" in the path", {{tlsCa, dir.filePath(QStringLiteral("a;b.pem"))}}, "\";\""},
        {"CA a named pipe", {{tlsCa, pipe.path()}}, "TlsCa"},
        {"client certificate a named pipe",
         {{tlsCa, ca},
          {QStringLiteral("Database/TlsCert"), pipe.path()},
          {QStringLiteral("Database/TlsKey"), cert("client.key")}},
         "TlsCert"},
        {"client key a named pipe",
         {{tlsCa, ca},
          {QStringLiteral("Database/TlsCert"), cert("client.pem")},
          {QStringLiteral("Database/TlsKey"), pipe.path()}},
         "TlsKey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useInstallFile(QStringLiteral("dbtls_files"), c.keys);
        Main(quietSteps());
        EXPECT_EQ(ErrInfo.ErrNum, OpenConnectionsFailed);
        // Each case's description must name what was wrong, such as the key TlsCa or the ";" in
        // the path.
        EXPECT_TRUE(ErrInfo.ErrDesc.contains(QLatin1String(c.says))) << qPrintable(ErrInfo.ErrDesc);
        EXPECT_TRUE(db->auditTexts().isEmpty());
        closeSessionConnections();
    }
    // Checked once after the loop, since three cases point at the same pipe.
    EXPECT_FALSE(pipe.wasOpened()) << "a named pipe was opened";
}
