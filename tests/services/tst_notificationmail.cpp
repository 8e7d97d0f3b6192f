// Notification mail against the real mail server of the SmtpServer fixture:
// what the server stores, read back with Python's email package, and how the
// dialogue ends when the server cannot be reached, refuses or never answers;
// over STARTTLS or TLS with a login, what the servers that require both
// received in clear.
#include "base/textcodec.h"
#include "core/session.h"
#include "services/mail/notificationmail.h"
#include "tests/shell/shelltest.h"
#include "tests/support/logcapture.h"
#include "tests/support/smtppeer.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

// The envelope sender that SetUp puts in the settings; it is expected back as mail_from and inside
// the From header.
const QString kSender = QStringLiteral("talmeno@empresa.test");

// A mail server of the test's own that answers RCPT with the reply it is
// given and every other command with success.
class RcptAnswerer : public QObject
{
public:
    // Listens on a free loopback port and greets each connection with 220. Lines are lower-cased
    // before the verb is matched, so the mailer's own case does not matter. The RCPT reply is sent
    // as given, with CRLF added. Sockets from nextPendingConnection are children of the server and
    // go with it.
    explicit RcptAnswerer(QByteArray rcptReply)
        : m_rcptReply(std::move(rcptReply))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            socket->write("220 answerer ready\r\n");
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Several commands may arrive in one read. Each complete line gets its own reply,
                // and a partial line waits for the next readyRead.
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine().toLower();
                    if (line.startsWith("rcpt"))
                        socket->write(m_rcptReply + "\r\n");
                    else if (line.startsWith("quit"))
                        socket->write("221 bye\r\n");
                    else
                        socket->write("250 ok\r\n");
                }
            });
        });
    }
    // The host:port form that the mailer's server setting takes.
    QString name() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_rcptReply;
};

// Each test starts from the same settings: the fixture's mail server without security or login, a
// known sender, HELO name and signature. The waits are scaled so that one second of the wait rules
// lasts 10 ms. A test changes only what it needs, and SecureMailTest builds on these.
class NotificationMailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        ASSERT_GT(smtpPort(), 0) << "the SmtpServer fixture is not running";
        // Session connections are opened before the mailer runs and closed in TearDown.
        db.openSessionConnections();
        SysInfo.userid = QStringLiteral("MORTE");
        SysInfo.usrnom = QStringLiteral("Marta Ortega");
        SysInfo.install.mailSender = kSender;
        SysInfo.install.heloDomain = QStringLiteral("caja1.empresa.test");
        SysInfo.install.signature = QStringLiteral("Talmeno Sistemas - www.talmeno.test");
        AppParams.mailserver = smtpServerName();
        // Cleared so that a plain test sends HELO in clear with no login; a value left by an
        // earlier test would switch STARTTLS on.
        SysInfo.install.mailSecurity.clear();
        SysInfo.install.mailUser.clear();
        SysInfo.install.mailPasswordEncoded.clear();
        SysInfo.install.mailCaFile.clear();
        // At 10 ms per second, a 20-second wait lasts 200 ms, which is why tests that time the
        // dialogue multiply by 10.
        mailer.waiter().setSecond(10ms);
    }
    void TearDown() override { closeSessionConnections(); }

    // A message already shown (estado 2); returns its codigo.
    int shownMessage()
    {
        // estado 2 marks a message already shown. The tests below expect a mailed message to gain
        // 5, and one whose address cannot be mailed to gain 10.
        db.exec(
            QStringLiteral("insert into sysmsg (tipmsg, usrini, usrfin, detmsg, fecmsg, "
                           "estado, codcia) values (1, 'Sistema', 'MORTE', 'x', now(), 2, '01')"));
        // The highest codigo is taken as the row just inserted, which holds while each insert gets
        // a larger codigo.
        return db.scalar(QStringLiteral("select max(codigo) from sysmsg")).toInt();
    }
    int estado(int codigo) const
    {
        return db.scalar(QStringLiteral("select estado from sysmsg where codigo = ?"), {codigo})
            .toInt();
    }
    // Clears a channel of the mail server; returns its address.
    static QString channelAddress(const QString &channel)
    {
        // Mail and sessions are filed by channel, the address's local part, so clearing first
        // keeps earlier runs out of the counts.
        clearSmtpChannel(channel);
        return channel + QStringLiteral("@empresa.test");
    }
    bool socketClosed()
    {
        // Winsock1 is the mailer's socket; waitUntil returns false if it never reaches the
        // unconnected state.
        return shelltest::waitUntil(
            [&] { return mailer.Winsock1->state() == QAbstractSocket::UnconnectedState; });
    }
    static QStringList verbs(const QJsonObject &session)
    {
        QStringList list;
        // Each recorded command is an array with the verb first;
        // TheMailArrivesOverTlsAfterTheLogin reads its last element to tell whether it came
        // encrypted.
        for (const QJsonValue &command : session[u"commands"].toArray())
            list << command.toArray().at(0).toString();
        return list;
    }

    // A database under its own name, so these tests' rows stay apart from other suites'.
    TestDatabase db {QStringLiteral("notifmail")};
    NotificationMailer mailer;
};

} // namespace

// A round trip through the real server and Python's parser covers the envelope, header order,
// display names, charset, and a body whose dot lines survive. The mailed message goes from estado
// 2 to 7. With no security set, the dialogue opens with HELO.
TEST_F(NotificationMailTest, TheServerStoresTheMailAsAMailProgramReadsIt)
{
    const QString channel = QStringLiteral("whole");
    const QString address = channelAddress(channel);
    // Accented letters and an apostrophe must come back unchanged, both in the To display name and
    // in the greeting of the body.
    SysInfo.usrnom = QStringLiteral("José Núñez O'Brien");
    const int codigo = shownMessage();
    // A line that is a single "." must not end the message; one that starts
    // with "." keeps it; a bare LF becomes a line end of its own.
    const QString text =
        QStringLiteral("Se aplicó la actualización 7.01.\r\n.\r\n.oculto\nÚltima línea");

    EXPECT_TRUE(mailer.SendNotificationMail(address, QStringLiteral("Señora Muñoz"), text,
                                            QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    // 2 + 5: the message now counts as mailed.
    EXPECT_EQ(estado(codigo), 7);
    EXPECT_TRUE(socketClosed());

    const QList<StoredMail> mails = smtpMessages(channel);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].envelope[u"mail_from"].toString(), kSender);
    EXPECT_EQ(mails[0].envelope[u"rcpt_tos"].toArray(), QJsonArray {address});
    EXPECT_EQ(mails[0].envelope[u"helo"].toString(), QStringLiteral("caja1.empresa.test"));

    // The Python side reports a parse failure under "error", and the assertion prints it.
    const QJsonObject mail = parseMailWithPython(mails[0].path);
    ASSERT_FALSE(mail.contains(u"error")) << mail[u"error"].toString().toStdString();
    // Header names, in the order they appear in the stored message.
    EXPECT_EQ(mail[u"names"].toArray(),
              (QJsonArray {"from", "date", "X-Mailer", "to", "subject", "MIME-Version",
                           "Content-Type", "Content-Transfer-Encoding"}));
    const QJsonObject headers = mail[u"headers"].toObject();
    EXPECT_EQ(headers[u"from"].toString(),
              QStringLiteral("Talmeno Main System (Señora Muñoz) <talmeno@empresa.test>"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                                  "[A-Z][a-z][a-z] \\d{4} \\d\\d:\\d\\d:\\d\\d "
                                                  "[+-]\\d{4}"))
                    .match(headers[u"date"].toString())
                    .hasMatch())
        << headers[u"date"].toString().toStdString();
    // Read from the raw headers and trimmed, since the mailer writes the value with a trailing
    // blank, as the silent-server test shows.
    EXPECT_EQ(mail[u"raw_headers"][u"x-mailer"].toString().trimmed(),
              QStringLiteral("Talmeno System"));
    EXPECT_EQ(headers[u"subject"].toString(), QStringLiteral("Mensaje del Sistema"));
    EXPECT_EQ(mail[u"to"][u"display_name"].toString(),
              QStringLiteral("Usuario TALMENO José Núñez O'Brien"));
    EXPECT_EQ(mail[u"to"][u"addr_spec"].toString(), address);
    EXPECT_EQ(mail[u"content_type"].toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(mail[u"charset"].toString(), QStringLiteral("utf-8"));
    // No defects: Python found nothing malformed in the headers or the body.
    EXPECT_EQ(mail[u"defects"].toArray(), QJsonArray());

    QString body = mail[u"body"].toString();
    // Line ends are made LF so the comparison does not depend on how the parser returns them. The
    // expected text shows that the lone "." and ".oculto" arrive as written, and that the bare LF
    // before "Última" makes a line of its own.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(body,
              QStringLiteral("Estimado José Núñez O'Brien:\n"
                             "\n"
                             "Se aplicó la actualización 7.01.\n"
                             ".\n"
                             ".oculto\n"
                             "Última línea\n"
                             "\n"
                             "\n"
                             "Enviado el Jan 03/2027 - 09:05 por: Señora Muñoz\n"
                             "\n"
                             "Este es un mensaje automático, por favor no lo responda. \n"
                             "Sistema de procesamiento automatico - TALMENO v7 \n"
                             "\n"
                             "Talmeno Sistemas - www.talmeno.test\n"
                             "\n"))
        << body.toStdString();

    const QList<QJsonObject> sessions = smtpSessions(channel);
    ASSERT_EQ(sessions.size(), 1);
    // With mail security cleared, the mailer uses HELO, not EHLO, and ends with QUIT after DATA.
    EXPECT_EQ(verbs(sessions[0]), (QStringList {"HELO", "MAIL", "RCPT", "DATA", "QUIT"}));
}

TEST_F(NotificationMailTest, ALineLongerThanSmtpCarriesArrivesWhole)
{
    // SMTP carries lines of 998 octets at most; a server refuses a longer one.
    const QString channel = QStringLiteral("long-line");
    const QString address = channelAddress(channel);
    const int codigo = shownMessage();
    // "Línea = larga. " is 15 characters but 16 UTF-8 bytes, since í takes two. 100 repeats give
    // 1600 bytes, well past 998.
    const QString line = QStringLiteral("Línea = larga. ").repeated(100);
    ASSERT_GT(line.toUtf8().size(), 998);
    const QString text = QStringLiteral("Antes\r\n") + line + QStringLiteral("\r\n.\r\nDespués");

    EXPECT_TRUE(mailer.SendNotificationMail(address, QStringLiteral("Sistema"), text,
                                            QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    EXPECT_EQ(estado(codigo), 7);
    const QList<StoredMail> mails = smtpMessages(channel);
    ASSERT_EQ(mails.size(), 1);
    // Splitting on LF leaves each line's CR, so 998 octets plus CR is 999. Every stored line must
    // fit in 1000, while the parsed body below still holds the long line whole.
    for (const QByteArray &raw : mails[0].raw.split('\n'))
        EXPECT_LE(raw.size(), 1000);
    const QJsonObject mail = parseMailWithPython(mails[0].path);
    // Whatever the mailer does to fit the line, the parser must take it back without defects.
    EXPECT_EQ(mail[u"defects"].toArray(), QJsonArray());
    QString body = mail[u"body"].toString();
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_TRUE(
        body.contains(QStringLiteral("\nAntes\n") + line + QStringLiteral("\n.\nDespués\n")))
        << body.toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("por favor no lo responda. \n"
                                             "Sistema de procesamiento automatico - TALMENO v7 \n"
                                             "\n"
                                             "Talmeno Sistemas - www.talmeno.test\n"
                                             "\n")))
        << body.toStdString();
}

// The silent server never replies, so the mailer waits out every wait and still sends each next
// command. What it sent shows the exact case and spacing of each command.
TEST_F(NotificationMailTest, CommandsKeepTheirCaseAndAServerThatNeverAnswersGetsNoPlusFive)
{
    // The silent server files what it receives under the HELO name.
    const QString channel = QStringLiteral("silent-case");
    clearSmtpChannel(channel);
    // The silent server files bytes under the HELO name, so the channel and the HELO name must
    // match.
    SysInfo.install.heloDomain = channel;
    AppParams.mailserver = smtpServerName(SmtpMode::Silent);
    const int codigo = shownMessage();
    const QString address = QStringLiteral("marta@empresa.test");

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(mailer.SendNotificationMail(address, QStringLiteral("Sistema"),
                                             QStringLiteral("Hola"),
                                             QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    // Example: seven waits × 20 scaled seconds × 10 ms makes at least 1400 ms.
    const qint64 elapsed = clock.elapsed();
    // No reply came, so the message stays at 2 and does not count as mailed.
    EXPECT_EQ(estado(codigo), 2);
    EXPECT_TRUE(socketClosed());
    // Seven commands wait for a reply that never comes: 20 seconds each.
    EXPECT_GE(elapsed, 7 * 20 * 10);

    QByteArray received;
    // The server may store what it received only after the mailer has gone, so this polls until
    // the final quit is there.
    ASSERT_TRUE(shelltest::waitUntil([&] {
        received = smtpSilentBytes(channel);
        return received.endsWith("quit\r\n");
    })) << received.constData();
    // The exact bytes the mailer wrote: upper-case HELO, lower-case for the other verbs, the blank
    // after the MAIL address, and the From header first after data.
    EXPECT_TRUE(
        received.startsWith("HELO silent-case\r\n"
                            "mail from: <talmeno@empresa.test> \r\n"
                            "rcpt to: <marta@empresa.test>\r\n"
                            "data\r\n"
                            "from: Talmeno Main System (Sistema) <talmeno@empresa.test>\r\n"))
        << received.constData();
    EXPECT_TRUE(received.contains("\r\nX-Mailer: Talmeno System \r\n"
                                  "to: Usuario TALMENO Marta Ortega <marta@empresa.test>\r\n"
                                  "subject: Mensaje del Sistema\r\n"
                                  "MIME-Version: 1.0\r\n"
                                  "Content-Type: text/plain; charset=UTF-8\r\n"
                                  "Content-Transfer-Encoding: 8bit\r\n"
                                  "\r\n"
                                  "Estimado Marta Ortega:\r\n"))
        << received.constData();
    // The body's blank line, the lone dot that ends DATA, then quit, all sent though nothing was
    // ever answered.
    EXPECT_TRUE(received.endsWith("\r\n\r\n.\r\nquit\r\n")) << received.constData();
}

TEST_F(NotificationMailTest, AServerThatCannotBeReachedOrClosesEndsTheDialogue)
{
    // A port just bound and released. Nothing listens there unless another process takes it
    // meanwhile, so connecting is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    struct Case
    {
        const char *name;
        QString server;
    };
    const Case cases[] = {
        {"nothing listens", QStringLiteral("127.0.0.1:%1").arg(closedPort)},
        {"closes after its greeting", smtpServerName(SmtpMode::Hangup)},
    };
    // The real 20 s rule: a connection that is refused or closed must not
    // cost the full wait.
    mailer.waiter().setSecond(1000ms);
    // With real seconds here, staying under 20000 ms shows that the refused or closed connection
    // ended the dialogue, not a wait running out.
    for (const Case &c : cases) {
        AppParams.mailserver = c.server;
        const int codigo = shownMessage();
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(mailer.SendNotificationMail(QStringLiteral("marta@empresa.test"),
                                                 QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                                 QStringLiteral("Jan 03/2027 - 09:05"), codigo))
            << c.name;
        // Each case must end well under one full 20-second wait.
        EXPECT_LT(clock.elapsed(), 20000) << c.name;
        EXPECT_EQ(estado(codigo), 2) << c.name;
        EXPECT_TRUE(socketClosed()) << c.name;
    }
}

TEST_F(NotificationMailTest, AServerThatNeverEndsItsReplyLineIsDropped)
{
    // 100 kB without a line end: the reply is never whole, and holding it
    // all would let a server fill the workstation's memory.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        // "220 " and then 102400 'x' with no CRLF, so no line ever completes.
        socket->write("220 " + QByteArray(100 * 1024, 'x'));
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [&received, socket] { received += socket->readAll(); });
    });
    AppParams.mailserver = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    const int codigo = shownMessage();
    LogCapture log("talmeno.mail");

    EXPECT_FALSE(mailer.SendNotificationMail(QStringLiteral("marta@empresa.test"),
                                             QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                             QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    EXPECT_EQ(estado(codigo), 2);
    EXPECT_TRUE(socketClosed());
    // No command reached the server, since the greeting never counted as a reply.
    EXPECT_TRUE(received.isEmpty()) << received.constData();
    // The log names why the connection was dropped.
    EXPECT_TRUE(log.text().contains(QStringLiteral("without ending its reply")))
        << log.text().toStdString();
}

TEST_F(NotificationMailTest, RefusedRecipientEndsWithQuitAndNoPlusFive)
{
    const QString channel = QStringLiteral("refused-rcpt");
    clearSmtpChannel(channel);
    // This server mode refuses RCPT for the channel's address.
    AppParams.mailserver = smtpServerName(SmtpMode::RejectRcpt);
    const int codigo = shownMessage();

    EXPECT_FALSE(mailer.SendNotificationMail(channel + QStringLiteral("@empresa.test"),
                                             QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                             QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    // A recipient refused for good is an address that cannot be mailed: +10.
    EXPECT_EQ(estado(codigo), 12);
    EXPECT_TRUE(socketClosed());
    QList<QJsonObject> sessions;
    // The session record may be written after the client has closed, hence the polling.
    ASSERT_TRUE(shelltest::waitUntil([&] {
        sessions = smtpSessions(channel);
        return !sessions.isEmpty();
    }));
    ASSERT_EQ(sessions.size(), 1);
    // No DATA follows the refused RCPT: the dialogue goes straight to QUIT.
    EXPECT_EQ(verbs(sessions[0]), (QStringList {"HELO", "MAIL", "RCPT", "QUIT"}));
    EXPECT_TRUE(smtpMessages(channel).isEmpty());
}

// In these cases only the two replies whose enhanced code starts with 5.1 give 12. The relaying
// refusals with 5.7.1, a bare 550 with no enhanced code and the temporary 450 all leave estado at
// 2, so the message keeps waiting.
TEST_F(NotificationMailTest, OnlyARecipientRefusedForItsAddressCountsAsNoAddress)
{
    // A refusal for the server's own policy (relaying) or for now may pass
    // once the server is set right; the message then still waits for its mail.
    struct Case
    {
        const char *reply;
        int estado;
    };
    const Case cases[] = {
        {"550 5.1.1 <marta@empresa.test>: Recipient address rejected: User unknown", 12},
        {"553 5.1.3 Bad recipient address syntax", 12},
        {"554 5.7.1 <marta@empresa.test>: Relay access denied", 2},
        {"550 5.7.1 Unable to relay", 2},
        {"550 Mailbox unavailable", 2},
        {"450 4.2.1 Mailbox busy, try again later", 2},
    };
    for (const Case &c : cases) {
        // A fresh answerer per case, on a new port, destroyed at the end of the iteration.
        RcptAnswerer server(c.reply);
        AppParams.mailserver = server.name();
        const int codigo = shownMessage();
        // Every refusal fails the send; only estado tells the kinds apart.
        EXPECT_FALSE(mailer.SendNotificationMail(QStringLiteral("marta@empresa.test"),
                                                 QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                                 QStringLiteral("Jan 03/2027 - 09:05"), codigo))
            << c.reply;
        EXPECT_EQ(estado(codigo), c.estado) << c.reply;
    }
}

// The fixture's server answers this channel's RCPT with 251.
TEST_F(NotificationMailTest, AnotherPositiveReplyCostsTheLongWaitAndTheMailGoesOn)
{
    // "251" to RCPT is not the "250" waited for, but no refusal either.
    const QString channel = QStringLiteral("forward-to");
    const QString address = channelAddress(channel);
    const int codigo = shownMessage();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(mailer.SendNotificationMail(address, QStringLiteral("Sistema"),
                                            QStringLiteral("Hola"),
                                            QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    // Example: at least 50 scaled seconds × 10 ms, or 500 ms, is the long wait the 251 costs
    // before the mailer carries on.
    EXPECT_GE(clock.elapsed(), 50 * 10);
    EXPECT_EQ(estado(codigo), 7);
    ASSERT_EQ(smtpMessages(channel).size(), 1);
    // The 251 did not change the recipient: the envelope still holds the one address.
    EXPECT_EQ(smtpMessages(channel)[0].envelope[u"rcpt_tos"].toArray(), QJsonArray {address});
}

// CR and LF in the sender name, the user's name and the date text each become a blank, so they
// open no header and add no recipient. Example: "09:05\r\n.\r\n" followed by " por:" gives "09:05
// .   por:", with three blanks before "por".
TEST_F(NotificationMailTest, LineEndsInNamesAddNoHeaderAndNoRecipient)
{
    const QString channel = QStringLiteral("injection");
    const QString address = channelAddress(channel);
    SysInfo.usrnom = QStringLiteral("Ana\r\nbcc: spy2@evil.test");
    const int codigo = shownMessage();

    EXPECT_TRUE(mailer.SendNotificationMail(
        address, QStringLiteral("Jefe\r\nbcc: spy@evil.test"), QStringLiteral("Hola"),
        QStringLiteral("Jan 03/2027 - 09:05\r\n.\r\n"), codigo));
    const QList<StoredMail> mails = smtpMessages(channel);
    ASSERT_EQ(mails.size(), 1);
    // One recipient: the bcc text never reached the envelope.
    EXPECT_EQ(mails[0].envelope[u"rcpt_tos"].toArray(), QJsonArray {address});
    const QJsonObject mail = parseMailWithPython(mails[0].path);
    // The same eight headers as an ordinary mail, with no bcc among them.
    EXPECT_EQ(mail[u"names"].toArray().size(), 8);
    EXPECT_FALSE(mail[u"headers"].toObject().contains(u"bcc"));
    EXPECT_EQ(mail[u"headers"][u"from"].toString(),
              QStringLiteral("Talmeno Main System (Jefe  bcc: spy@evil.test) "
                             "<talmeno@empresa.test>"));
    // "name: x@y" in a display name would read as a group with its own
    // address. (Blanks between the words of a name read as one.)
    EXPECT_EQ(mail[u"to"][u"display_name"].toString(),
              QStringLiteral("Usuario TALMENO Ana bcc: spy2@evil.test"));
    // The address itself is untouched by the name's line ends.
    EXPECT_EQ(mail[u"to"][u"addr_spec"].toString(), address);
    EXPECT_TRUE(mail[u"body"].toString().startsWith(
        QStringLiteral("Estimado Ana  bcc: spy2@evil.test:\r\n")))
        << mail[u"body"].toString().toStdString();
    EXPECT_TRUE(mail[u"body"].toString().contains(
        QStringLiteral("Enviado el Jan 03/2027 - 09:05  .   por: Jefe  bcc: spy@evil.test")))
        << mail[u"body"].toString().toStdString();
}

// Each of these addresses is refused before any connection: line ends, angle brackets, inner
// blanks, a trailing blank or a leading tab. The silent server would keep any HELO it got, so an
// empty channel at the end shows no connection was made.
TEST_F(NotificationMailTest, AnAddressThatIsNotAPlainMailboxIsNotMailed)
{
    // Pointed at the silent server: any connection would leave its HELO there.
    const QString channel = QStringLiteral("address-check");
    clearSmtpChannel(channel);
    SysInfo.install.heloDomain = channel;
    AppParams.mailserver = smtpServerName(SmtpMode::Silent);
    const char *const addresses[] = {
        "marta@empresa.test>\r\nrcpt to: <spy@evil.test",
        "marta@empresa.test\n",
        "marta@empresa.test\r",
        "<marta@empresa.test>",
        "marta ortega@empresa.test",
        "marta@empresa.test ",
        "\tmarta@empresa.test",
    };
    for (const char *address : addresses) {
        const int codigo = shownMessage();
        EXPECT_FALSE(mailer.SendNotificationMail(QString::fromLatin1(address),
                                                 QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                                 QStringLiteral("Jan 03/2027 - 09:05"), codigo))
            << address;
        // Mail wanted but no address that can be mailed: +10.
        EXPECT_EQ(estado(codigo), 12) << address;
        // Checked at once, with no waiting, because the socket should never have left the
        // unconnected state.
        EXPECT_EQ(mailer.Winsock1->state(), QAbstractSocket::UnconnectedState) << address;
    }
    // Read after all the cases, since they share the one channel.
    EXPECT_TRUE(smtpSilentBytes(channel).isEmpty());
}

namespace {

// Mail over TLS with a login, against servers that require both.
class SecureMailTest : public NotificationMailTest
{
protected:
    // STARTTLS by default, with the fixture's login and CA file. The password is stored encoded,
    // as the settings keep it. The pause reads the fixture's now, so tests move time without
    // waiting.
    void SetUp() override
    {
        NotificationMailTest::SetUp();
        // Fails here if the fixture runs without its TLS servers.
        ASSERT_GT(smtpPort(SmtpMode::StartTls), 0) << "the mail server has no TLS servers";
        SysInfo.install.mailSecurity = QStringLiteral("starttls");
        SysInfo.install.mailUser = smtpUser();
        SysInfo.install.mailPasswordEncoded = EncodeText(smtpPassword());
        SysInfo.install.mailCaFile = smtpCertFile(QStringLiteral("ca"));
        // The lambda captures this, so the pause sees each later change of now.
        mailer.pause().setClock([this] { return now; });
    }

    // Sends a message on channel (the EHLO name too, so that a connection
    // that never reaches RCPT is filed there as well).
    bool send(NotificationMailer &through, const QString &channel, int codigo)
    {
        clearSmtpChannel(channel);
        SysInfo.install.heloDomain = channel;
        return through.SendNotificationMail(channel + QStringLiteral("@empresa.test"),
                                            QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                            QStringLiteral("Jan 03/2027 - 09:05"), codigo);
    }
    // Sends through the fixture's own mailer.
    bool send(const QString &channel, int codigo) { return send(mailer, channel, codigo); }

    // The one connection the servers saw on channel.
    static QJsonObject onlySession(const QString &channel)
    {
        // waitUntil's result is not checked. With no session, or with more than one, the empty
        // object returned makes the caller's checks fail.
        QList<QJsonObject> sessions;
        shelltest::waitUntil([&] {
            sessions = smtpSessions(channel);
            return !sessions.isEmpty();
        });
        return sessions.size() == 1 ? sessions[0] : QJsonObject();
    }

    // Whether something of the login reached the server unencrypted.
    static bool secretInClear(const QJsonObject &session)
    {
        // The bytes the server got before TLS, checked for the AUTH verb, the password as written,
        // and the base64 of the password and of the user name alone.
        const QString clear = session[u"clear"].toString();
        const QString encodedPassword =
            QString::fromLatin1(smtpPassword().toUtf8().toBase64());
        return clear.contains(QStringLiteral("AUTH"), Qt::CaseInsensitive)
            || clear.contains(smtpPassword()) || clear.contains(encodedPassword)
            || clear.contains(QString::fromLatin1(smtpUser().toUtf8().toBase64()));
    }

    // Like shownMessage, but with estado 0, not yet shown; once mailed it becomes 5.
    int pendingMessage()
    {
        db.exec(
            QStringLiteral("insert into sysmsg (tipmsg, usrini, usrfin, detmsg, fecmsg, "
                           "estado, codcia) values (1, 'Sistema', 'MORTE', 'x', now(), 0, '01')"));
        return db.scalar(QStringLiteral("select max(codigo) from sysmsg")).toInt();
    }

    // 09:00 on 4 Jan, so a pause begun at this time ends at 09:15:00.
    QDateTime now = QDateTime(QDate(2027, 1, 4), QTime(9, 0));
};

} // namespace

// The security value is matched without case. Over STARTTLS the mailer says EHLO twice, before and
// after the handshake. Over implicit TLS it says EHLO once and sends nothing in clear. A server
// offering only LOGIN gets LOGIN, and the others get PLAIN.
TEST_F(SecureMailTest, TheMailArrivesOverTlsAfterTheLogin)
{
    struct Case
    {
        const char *channel;
        const char *security;
        SmtpMode server;
        const char *mechanism;
        QStringList verbs;
        // STARTTLS appears in the clear text but not in the verbs list, as the cases' verbs show.
        const char *clear; // what the server received before STARTTLS
    };
    const Case cases[] = {
        {"tls-plain", "starttls", SmtpMode::StartTls, "PLAIN",
         {"EHLO", "EHLO", "MAIL", "RCPT", "DATA", "QUIT"}, "EHLO tls-plain\r\nSTARTTLS\r\n"},
        {"tls-login", "STARTTLS", SmtpMode::StartTlsLoginOnly, "LOGIN",
         {"EHLO", "EHLO", "MAIL", "RCPT", "DATA", "QUIT"}, "EHLO tls-login\r\nSTARTTLS\r\n"},
        {"tls-implicit", "tls", SmtpMode::Tls, "PLAIN", {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"},
         ""},
    };
    for (const Case &c : cases) {
        const QString channel = QString::fromLatin1(c.channel);
        SysInfo.install.mailSecurity = QString::fromLatin1(c.security);
        AppParams.mailserver = smtpServerName(c.server);
        const int codigo = shownMessage();

        EXPECT_TRUE(send(channel, codigo)) << c.channel;
        EXPECT_EQ(estado(codigo), 7) << c.channel;
        EXPECT_TRUE(socketClosed()) << c.channel;

        const QList<StoredMail> mails = smtpMessages(channel);
        ASSERT_EQ(mails.size(), 1) << c.channel;
        EXPECT_EQ(mails[0].envelope[u"mail_from"].toString(), kSender) << c.channel;
        const QJsonObject mail = parseMailWithPython(mails[0].path);
        EXPECT_EQ(mail[u"headers"][u"subject"].toString(), QStringLiteral("Mensaje del Sistema"))
            << c.channel;
        EXPECT_EQ(mail[u"to"][u"addr_spec"].toString(), channel + QStringLiteral("@empresa.test"));
        EXPECT_TRUE(mail[u"body"].toString().startsWith(
            QStringLiteral("Estimado Marta Ortega:\r\n\r\nHola\r\n")))
            << mail[u"body"].toString().toStdString();
        EXPECT_EQ(mail[u"defects"].toArray(), QJsonArray());

        const QJsonObject session = onlySession(channel);
        EXPECT_EQ(verbs(session), c.verbs) << c.channel;
        // One login, with the expected mechanism and user and its last element true.
        EXPECT_EQ(session[u"auth"].toArray(),
                  (QJsonArray {QJsonValue(QJsonArray {c.mechanism, smtpUser(), true})}))
            << c.channel;
        // Every command after the STARTTLS came encrypted.
        const QJsonArray commands = session[u"commands"].toArray();
        // With STARTTLS, command 0 is the first EHLO, sent in clear, and every later command's
        // last element must be true. With implicit TLS, every command is checked from 0.
        for (qsizetype i = QString::fromLatin1(c.clear).isEmpty() ? 0 : 1; i < commands.size(); ++i)
            EXPECT_TRUE(commands[i].toArray().last().toBool()) << c.channel << " command " << i;
        EXPECT_EQ(session[u"clear"].toString(), QString::fromLatin1(c.clear)) << c.channel;
    }
}

TEST_F(SecureMailTest, AServerWithoutStartTlsGetsNeitherTheLoginNorTheMail)
{
    // The plain test server offers no STARTTLS.
    AppParams.mailserver = smtpServerName();
    const QString channel = QStringLiteral("no-starttls");
    const int codigo = shownMessage();
    LogCapture log("talmeno.mail");

    EXPECT_FALSE(send(channel, codigo));
    EXPECT_EQ(estado(codigo), 2);
    EXPECT_TRUE(socketClosed());
    const QJsonObject session = onlySession(channel);
    // The plain server's EHLO reply offers no STARTTLS, so the mailer quits before any login or
    // MAIL.
    EXPECT_EQ(verbs(session), (QStringList {"EHLO", "QUIT"}));
    EXPECT_TRUE(smtpMessages(channel).isEmpty());
    EXPECT_TRUE(log.text().contains(QStringLiteral("does not offer STARTTLS"))) << log.text().toStdString();
    // Nothing to do with the account: the next message is tried at once.
    EXPECT_FALSE(mailer.pause().active());
    // Neither the password nor anything derived from it may appear in the log.
    EXPECT_FALSE(log.text().contains(smtpPassword()));
}

TEST_F(SecureMailTest, ARefusedLoginKeepsTheMessageAndHoldsMailBackForFifteenMinutes)
{
    // A wrong password, encoded as the settings expect, so the server receives a login and refuses
    // it.
    SysInfo.install.mailPasswordEncoded = EncodeText(QStringLiteral("not-the-password"));
    AppParams.mailserver = smtpServerName(SmtpMode::StartTls);
    const int shown = shownMessage();
    const int unshown = pendingMessage();
    LogCapture log("talmeno.mail");

    EXPECT_FALSE(send(QStringLiteral("bad-login"), shown));
    EXPECT_EQ(estado(shown), 2);
    const QJsonObject session = onlySession(QStringLiteral("bad-login"));
    // EHLO, the handshake, EHLO again, then QUIT once the login is refused; no MAIL.
    EXPECT_EQ(verbs(session), (QStringList {"EHLO", "EHLO", "QUIT"}));
    // The one login attempt, PLAIN, marked as refused.
    EXPECT_EQ(session[u"auth"].toArray(),
              (QJsonArray {QJsonValue(QJsonArray {"PLAIN", smtpUser(), false})}));
    EXPECT_FALSE(secretInClear(session)) << session[u"clear"].toString().toStdString();
    // 09:00 plus fifteen minutes: the log gives the time at which mail resumes.
    EXPECT_TRUE(log.text().contains(QStringLiteral("2027-01-04T09:15:00")))
        << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(QStringLiteral("not-the-password")));

    // The right password now, but no connection before the pause is over.
    SysInfo.install.mailPasswordEncoded = EncodeText(smtpPassword());
    // 899 seconds into the pause, the send must fail without connecting, even though the password
    // is now right.
    now = now.addSecs(14 * 60 + 59);
    EXPECT_FALSE(send(QStringLiteral("paused"), unshown));
    EXPECT_EQ(estado(unshown), 0);
    EXPECT_TRUE(smtpSessions(QStringLiteral("paused")).isEmpty());
    // At exactly 900 seconds the pause is over, and the pending message is mailed: 0 + 5.
    now = now.addSecs(1);
    EXPECT_TRUE(send(QStringLiteral("paused"), unshown));
    EXPECT_EQ(estado(unshown), 5);
}

// Each case fails verification at the handshake. No login or MAIL may follow, a 15-minute pause
// starts, and the log names the reason.
TEST_F(SecureMailTest, ACertificateThatDoesNotVerifyIsRefusedBeforeAnythingSecret)
{
    struct Case
    {
        const char *channel;
        const char *security;
        SmtpMode server;
        QString caFile;
        const char *reason; // in the log
    };
    const Case cases[] = {
        {"cert-other-ca", "starttls", SmtpMode::StartTlsOtherCa, smtpCertFile("ca"), "issuer"},
        {"cert-expired", "starttls", SmtpMode::StartTlsExpired, smtpCertFile("ca"), "expired"},
        {"cert-wrong-host", "starttls", SmtpMode::StartTlsWrongHost, smtpCertFile("ca"),
         "host name"},
        // The system's store alone does not know the test CA.
        {"cert-no-cafile", "starttls", SmtpMode::StartTls, QString(), "issuer"},
        {"cert-tls-other", "tls", SmtpMode::TlsOtherCa, smtpCertFile("ca"), "issuer"},
        {"cert-tls-wrong-ca", "tls", SmtpMode::Tls, smtpCertFile("other-ca"), "issuer"},
    };
    for (const Case &c : cases) {
        // A fresh mailer per case, because the pause started by a failed case would hold back the
        // next one sent through the fixture's mailer.
        NotificationMailer own;
        own.waiter().setSecond(10ms);
        own.pause().setClock([this] { return now; });
        SysInfo.install.mailSecurity = QString::fromLatin1(c.security);
        SysInfo.install.mailCaFile = c.caFile;
        AppParams.mailserver = smtpServerName(c.server);
        const int codigo = shownMessage();
        LogCapture log("talmeno.mail");

        EXPECT_FALSE(send(own, QString::fromLatin1(c.channel), codigo)) << c.channel;
        EXPECT_EQ(estado(codigo), 2) << c.channel;
        QDateTime until;
        // active fills until with the pause's end.
        EXPECT_TRUE(own.pause().active(&until)) << c.channel;
        EXPECT_EQ(until, now.addSecs(15 * 60)) << c.channel;
        EXPECT_TRUE(log.text().contains(QString::fromLatin1(c.reason), Qt::CaseInsensitive))
            << c.channel << ": " << log.text().toStdString();
        EXPECT_TRUE(smtpMessages(QString::fromLatin1(c.channel)).isEmpty()) << c.channel;
        // A server that saw EHLO saw no more of it in clear; one of TLS from
        // the first byte never got as far as a command.
        const QList<QJsonObject> sessions = smtpSessions(QString::fromLatin1(c.channel));
        // Implicit-TLS servers may record no session at all. Any session that is recorded must
        // show only EHLO and STARTTLS in clear.
        for (const QJsonObject &session : sessions) {
            EXPECT_EQ(session[u"clear"].toString(),
                      QStringLiteral("EHLO %1\r\nSTARTTLS\r\n").arg(QString::fromLatin1(c.channel)))
                << c.channel;
            EXPECT_FALSE(session.contains(u"auth")) << c.channel;
            EXPECT_FALSE(verbs(session).contains(QStringLiteral("MAIL"))) << c.channel;
        }
    }
}

// Unusable settings are caught before connecting: an unknown security word, a missing CA file, and
// a password value not produced by EncodeText. The silent server would keep any byte sent, so its
// empty channel shows no connection was made.
TEST_F(SecureMailTest, SettingsThatCannotBeUsedSendNothing)
{
    // Pointed at the silent server: any connection would leave its bytes there.
    AppParams.mailserver = smtpServerName(SmtpMode::Silent);
    struct Case
    {
        const char *channel;
        QString security;
        QString caFile;
        QString password;
    };
    const Case cases[] = {
        {"bad-security", QStringLiteral("ssl"), smtpCertFile("ca"), EncodeText(smtpPassword())},
        {"bad-cafile", QStringLiteral("starttls"), smtpCertFile("missing"),
         EncodeText(smtpPassword())},
        {"bad-password", QStringLiteral("tls"), smtpCertFile("ca"), QStringLiteral("plain text")},
    };
    for (const Case &c : cases) {
        SysInfo.install.mailSecurity = c.security;
        SysInfo.install.mailCaFile = c.caFile;
        SysInfo.install.mailPasswordEncoded = c.password;
        const int codigo = shownMessage();
        EXPECT_FALSE(send(QString::fromLatin1(c.channel), codigo)) << c.channel;
        // The message stays at 2.
        EXPECT_EQ(estado(codigo), 2) << c.channel;
        EXPECT_EQ(mailer.Winsock1->state(), QAbstractSocket::UnconnectedState) << c.channel;
        EXPECT_TRUE(smtpSilentBytes(QString::fromLatin1(c.channel)).isEmpty()) << c.channel;
    }
}

// The first piece of the EHLO reply ends with a "250-" line, so it is not yet the whole reply.
// Sending STARTTLS shows the mailer waited for the line that came 100 ms later. The 454 then ends
// the dialogue with quit.
TEST_F(SecureMailTest, AReplyOfManyLinesCountsOnceItsLastLineCame)
{
    // A server whose EHLO reply arrives in two pieces, STARTTLS in the
    // second; it then refuses TLS, so the dialogue ends there.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QStringList received;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        socket->write("220 piecemeal ready\r\n");
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
            while (socket->canReadLine()) {
                // trimmed strips the CRLF so lines compare as plain text.
                const QByteArray line = socket->readLine().trimmed();
                received << QString::fromLatin1(line);
                if (line.startsWith("EHLO")) {
                    socket->write("250-piecemeal\r\n");
                    socket->flush();
                    // Sent 100 ms later, on a timer owned by the socket, so it comes as a separate
                    // piece.
                    QTimer::singleShot(100ms, socket, [socket] { socket->write("250 STARTTLS\r\n"); });
                } else if (line == "STARTTLS") {
                    socket->write("454 4.7.0 TLS not available\r\n");
                } else {
                    socket->write("221 bye\r\n");
                }
            }
        });
    });
    AppParams.mailserver = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    SysInfo.install.heloDomain = QStringLiteral("piecemeal");
    const int codigo = shownMessage();

    EXPECT_FALSE(mailer.SendNotificationMail(QStringLiteral("marta@empresa.test"),
                                             QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                             QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    // EHLO, STARTTLS, then quit in lower case after the refusal, and nothing else.
    EXPECT_EQ(received, (QStringList {"EHLO piecemeal", "STARTTLS", "quit"}));
    EXPECT_EQ(estado(codigo), 2);
}

namespace {

// A mail server over STARTTLS with a login that takes nearly all of each
// wait: a reply of another code just within the wait for a first sign, the
// one waited for just within the wait for it, and the handshake just within
// its wait. It notes what reached it, in clear and encrypted.
class DawdlingTlsServer : public QTcpServer
{
public:
    // second: how long one second of the wait rules lasts.
    explicit DawdlingTlsServer(std::chrono::milliseconds second)
        : m_second(second)
    {
        // The result is not checked here; the test asserts isListening.
        listen(QHostAddress::LocalHost);
    }
    QString name() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }
    QStringList received() const { return m_received; }

protected:
    // Wraps each connection in a QSslSocket with the fixture's server certificate. The key file is
    // the certificate's path with its last four characters replaced by ".key". Only the latest
    // connection's socket is kept in m_socket, and the greeting also goes through reply, so it
    // dawdles too.
    void incomingConnection(qintptr descriptor) override
    {
        m_socket = new QSslSocket(this);
        m_socket->setSocketDescriptor(descriptor);
        const QString pem = smtpCertFile(QStringLiteral("server"));
        m_socket->setLocalCertificate(pem);
        m_socket->setPrivateKey(pem.chopped(4) + QStringLiteral(".key"));
        connect(m_socket, &QSslSocket::readyRead, this, &DawdlingTlsServer::readLines);
        reply("220 despacio\r\n");
    }

private:
    void later(int seconds, const std::function<void()> &what)
    {
        // seconds × m_second, on a precise timer so the delays stay close to the scaled seconds.
        QTimer::singleShot(seconds * m_second, Qt::PreciseTimer, this, what);
    }
    // Each reply is preceded by "199 un momento" after 10 scaled seconds and sent in full at 47.
    // Example: with 20 ms per second, that is 200 ms and 940 ms after the command.
    void reply(const QByteArray &text)
    {
        later(10, [this] { m_socket->write("199 un momento\r\n"); });
        later(47, [this, text] { m_socket->write(text); });
    }
    void readLines()
    {
        // While the handshake is pending, the client's TLS hello must stay in the socket for
        // startServerEncryption rather than be read as lines.
        if (m_handshakeDue)
            return; // the client's hello, for the handshake
        while (m_socket->canReadLine()) {
            const QByteArray line = m_socket->readLine().trimmed();
            // Login steps 1 and 2 are the lines carrying the user and the password after AUTH
            // LOGIN. They and the message's lines are kept out of m_received, and each command
            // recorded is cut to 10 characters.
            const QByteArray verb = line.toUpper();
            // Commands only: neither the login nor the message's lines.
            if (!m_inData && m_loginStep != 1 && m_loginStep != 2)
                m_received << QString::fromLatin1(line.left(10));
            if (m_inData) {
                // Lines of the message count until the lone ".", which ends it and gets its 250.
                m_inData = line != ".";
                if (!m_inData) {
                    m_received << QStringLiteral(".");
                    reply("250 recibido\r\n");
                }
            } else if (verb.startsWith("EHLO")) {
                // Before encryption the EHLO reply offers STARTTLS; after it, only AUTH LOGIN.
                reply(m_socket->isEncrypted() ? "250-despacio\r\n250 AUTH LOGIN\r\n"
                                              : "250-despacio\r\n250 STARTTLS\r\n");
            } else if (verb == "STARTTLS") {
                m_handshakeDue = true;
                reply("220 adelante\r\n");
                // The handshake starts 15 scaled seconds after the 220 reply, or 62 after the
                // STARTTLS line; with 20 ms, that is 1240 ms.
                later(47 + 15, [this] {
                    m_handshakeDue = false;
                    m_socket->startServerEncryption();
                });
                // Returns at once, because bytes after STARTTLS belong to the handshake.
                return;
            } else if (verb == "AUTH LOGIN" || m_loginStep == 1) {
                // AUTH LOGIN moves to step 1, the user line to step 2 and the password line to
                // step 3, each getting its reply in turn.
                reply("334 VXNlcm5hbWU6\r\n");
                ++m_loginStep;
            } else if (m_loginStep == 2) {
                reply("235 dentro\r\n");
                ++m_loginStep;
            } else if (verb == "DATA") {
                m_inData = true;
                reply("354 adelante\r\n");
            } else if (verb == "QUIT") {
                reply("221 adios\r\n");
            } else {
                reply("250 bien\r\n");
            }
        }
    }

    // The length of one scaled second, set to match the mailer's.
    std::chrono::milliseconds m_second;
    QSslSocket *m_socket = nullptr;
    QStringList m_received;
    // True from the STARTTLS line until the handshake starts.
    bool m_handshakeDue = false;
    bool m_inData = false;
    // 0 before AUTH LOGIN, 1 while awaiting the user, 2 while awaiting the password, 3 after.
    int m_loginStep = 0;
};

} // namespace

// The message's claim lasts ten minutes; a server that dawdles through each
// wait would stretch the dialogue past them, after which another
// workstation may mail the message again. The dialogue sends nothing once it
// has run eight minutes.
TEST_F(SecureMailTest, ADialogueNeverOutlastsTheMessagesClaim)
{
    // The same scaled second for the mailer and the server, so the server's delays fall within
    // each of the mailer's waits.
    const auto second = 20ms;
    mailer.waiter().setSecond(second);
    DawdlingTlsServer server(second);
    ASSERT_TRUE(server.isListening());
    AppParams.mailserver = server.name();
    SysInfo.install.heloDomain = QStringLiteral("despacio");
    const int codigo = shownMessage();

    EXPECT_FALSE(mailer.SendNotificationMail(QStringLiteral("marta@empresa.test"),
                                             QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                             QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    // The login went through, encrypted; the message never came.
    const QStringList received = server.received();
    // DATA came through after the encrypted login, but the lone "." never did, so the message text
    // was not sent.
    EXPECT_TRUE(received.contains(QStringLiteral("DATA"), Qt::CaseInsensitive))
        << received.join(u' ').toStdString();
    EXPECT_FALSE(received.contains(QStringLiteral("."))) << received.join(u' ').toStdString();
    // Not mailed, so estado stays 2.
    EXPECT_EQ(estado(codigo), 2);
    // Checked at once, since the mailer must already have closed its socket when the call returns.
    EXPECT_EQ(mailer.Winsock1->state(), QAbstractSocket::UnconnectedState);
}

TEST_F(SecureMailTest, AServerThatMisbehavesAfterItsStartTlsReplyGetsNothingMore)
{
    // Lines sent with the STARTTLS reply could only pass later as replies of
    // the protected channel: the connection is dropped before the handshake.
    // A handshake the server never answers ends at the first reply's wait,
    // logged as such.
    struct Case
    {
        const char *name;
        QByteArray startTlsReply;
        const char *says;
        bool handshakeTried;
    };
    const Case cases[] = {
        {"more lines in the same packet", "220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n",
         "sent more after its STARTTLS reply", false},
        {"a handshake never answered", "220 go ahead\r\n", "did not end within", true},
        {"a reply of two lines, then a handshake never answered", "220-go\r\n220 ahead\r\n",
         "did not end within", true},
    };
    for (const Case &c : cases) {
        // Names the case in every failure below.
        SCOPED_TRACE(c.name);
        // A new server per case, on a new port.
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        // Collected raw with readAll once STARTTLS has been seen, so TLS bytes and any command in
        // clear land here alike.
        QByteArray afterStartTls; // every byte that came after the STARTTLS line
        bool startTlsSeen = false;
        bool closed = false;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            socket->write("220 scripted ready\r\n");
            QObject::connect(socket, &QTcpSocket::disconnected, socket,
                             [&closed] { closed = true; });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                // Reading lines stops at STARTTLS; what follows is read as raw bytes below.
                while (!startTlsSeen && socket->canReadLine()) {
                    const QByteArray line = socket->readLine().trimmed();
                    if (line.startsWith("EHLO")) {
                        socket->write("250-scripted\r\n250 STARTTLS\r\n");
                    } else if (line == "STARTTLS") {
                        startTlsSeen = true;
                        // When the extra lines come in the same write, the mailer finds them after
                        // its STARTTLS reply and must drop the connection before any handshake.
                        socket->write(c.startTlsReply); // one write: one packet on loopback
                    }
                }
                if (startTlsSeen)
                    afterStartTls += socket->readAll();
            });
        });
        AppParams.mailserver = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
        const int codigo = shownMessage();
        const LogCapture log("talmeno.mail");

        EXPECT_FALSE(mailer.SendNotificationMail(QStringLiteral("marta@empresa.test"),
                                                 QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                                 QStringLiteral("Jan 03/2027 - 09:05"), codigo));
        // The mailer must close the connection in every case.
        EXPECT_TRUE(shelltest::waitUntil([&] { return closed; })) << "the connection stayed";
        EXPECT_TRUE(startTlsSeen);
        EXPECT_TRUE(log.text().contains(QLatin1String(c.says))) << qPrintable(log.text());
        // The log gives a reason, not Qt's generic text.
        EXPECT_FALSE(log.text().contains(u"Unknown error")) << qPrintable(log.text());
        // 0x16 is the TLS record type of a handshake, so the mailer began TLS and sent no command
        // in clear. When extra lines came, nothing at all may follow.
        if (c.handshakeTried) // a TLS record, never a command in clear
            EXPECT_TRUE(afterStartTls.startsWith('\x16')) << afterStartTls.toHex().constData();
        else
            EXPECT_TRUE(afterStartTls.isEmpty()) << afterStartTls.toHex().constData();
        EXPECT_EQ(estado(codigo), 2);
    }
}
