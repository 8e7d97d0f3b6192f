// Notification mail against the real mail server of the SmtpServer fixture:
// what the server stores, read back with Python's email package, and how the
// dialogue ends when the server cannot be reached, refuses or never answers.
#include "core/session.h"
#include "services/mail/notificationmail.h"
#include "tests/shell/shelltest.h"
#include "tests/support/smtppeer.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using namespace std::chrono_literals;

const QString kSender = QStringLiteral("talmeno@empresa.test");

// A mail server of the test's own that answers RCPT with the reply it is
// given and every other command with success.
class RcptAnswerer : public QObject
{
public:
    explicit RcptAnswerer(QByteArray rcptReply)
        : m_rcptReply(std::move(rcptReply))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            socket->write("220 answerer ready\r\n");
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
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
    QString name() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_rcptReply;
};

class NotificationMailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        ASSERT_GT(smtpPort(), 0) << "the SmtpServer fixture is not running";
        db.openSessionConnections();
        SysInfo.userid = QStringLiteral("MORTE");
        SysInfo.usrnom = QStringLiteral("Marta Ortega");
        SysInfo.install.mailSender = kSender;
        SysInfo.install.heloDomain = QStringLiteral("caja1.empresa.test");
        SysInfo.install.signature = QStringLiteral("Talmeno Sistemas - www.talmeno.test");
        AppParams.mailserver = smtpServerName();
        mailer.waiter().setSecond(10ms);
    }
    void TearDown() override { closeSessionConnections(); }

    // A message already shown (estado 2); returns its codigo.
    int shownMessage()
    {
        db.exec(
            QStringLiteral("insert into sysmsg (tipmsg, usrini, usrfin, detmsg, fecmsg, "
                           "estado, codcia) values (1, 'Sistema', 'MORTE', 'x', now(), 2, '01')"));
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
        clearSmtpChannel(channel);
        return channel + QStringLiteral("@empresa.test");
    }
    bool socketClosed()
    {
        return shelltest::waitUntil(
            [&] { return mailer.Winsock1->state() == QAbstractSocket::UnconnectedState; });
    }
    static QStringList verbs(const QJsonObject &session)
    {
        QStringList list;
        for (const QJsonValue &command : session[u"commands"].toArray())
            list << command.toArray().at(0).toString();
        return list;
    }

    TestDatabase db {QStringLiteral("notifmail")};
    NotificationMailer mailer;
};

} // namespace

TEST_F(NotificationMailTest, TheServerStoresTheMailAsAMailProgramReadsIt)
{
    const QString channel = QStringLiteral("whole");
    const QString address = channelAddress(channel);
    SysInfo.usrnom = QStringLiteral("José Núñez O'Brien");
    const int codigo = shownMessage();
    // A line that is a single "." must not end the message; one that starts
    // with "." keeps it; a bare LF becomes a line end of its own.
    const QString text =
        QStringLiteral("Se aplicó la actualización 7.01.\r\n.\r\n.oculto\nÚltima línea");

    EXPECT_TRUE(mailer.SendNotificationMail(address, QStringLiteral("Señora Muñoz"), text,
                                            QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    EXPECT_EQ(estado(codigo), 7);
    EXPECT_TRUE(socketClosed());

    const QList<StoredMail> mails = smtpMessages(channel);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].envelope[u"mail_from"].toString(), kSender);
    EXPECT_EQ(mails[0].envelope[u"rcpt_tos"].toArray(), QJsonArray {address});
    EXPECT_EQ(mails[0].envelope[u"helo"].toString(), QStringLiteral("caja1.empresa.test"));

    const QJsonObject mail = parseMailWithPython(mails[0].path);
    ASSERT_FALSE(mail.contains(u"error")) << mail[u"error"].toString().toStdString();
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
    EXPECT_EQ(mail[u"raw_headers"][u"x-mailer"].toString().trimmed(),
              QStringLiteral("Talmeno System"));
    EXPECT_EQ(headers[u"subject"].toString(), QStringLiteral("Mensaje del Sistema"));
    EXPECT_EQ(mail[u"to"][u"display_name"].toString(),
              QStringLiteral("Usuario TALMENO José Núñez O'Brien"));
    EXPECT_EQ(mail[u"to"][u"addr_spec"].toString(), address);
    EXPECT_EQ(mail[u"content_type"].toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(mail[u"charset"].toString(), QStringLiteral("utf-8"));
    EXPECT_EQ(mail[u"defects"].toArray(), QJsonArray());

    QString body = mail[u"body"].toString();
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
    EXPECT_EQ(verbs(sessions[0]), (QStringList {"HELO", "MAIL", "RCPT", "DATA", "QUIT"}));
}

TEST_F(NotificationMailTest, ALineLongerThanSmtpCarriesArrivesWhole)
{
    // SMTP carries lines of 998 octets at most; a server refuses a longer one.
    const QString channel = QStringLiteral("long-line");
    const QString address = channelAddress(channel);
    const int codigo = shownMessage();
    const QString line = QStringLiteral("Línea = larga. ").repeated(100);
    ASSERT_GT(line.toUtf8().size(), 998);
    const QString text = QStringLiteral("Antes\r\n") + line + QStringLiteral("\r\n.\r\nDespués");

    EXPECT_TRUE(mailer.SendNotificationMail(address, QStringLiteral("Sistema"), text,
                                            QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    EXPECT_EQ(estado(codigo), 7);
    const QList<StoredMail> mails = smtpMessages(channel);
    ASSERT_EQ(mails.size(), 1);
    for (const QByteArray &raw : mails[0].raw.split('\n'))
        EXPECT_LE(raw.size(), 1000);
    const QJsonObject mail = parseMailWithPython(mails[0].path);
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

TEST_F(NotificationMailTest, CommandsKeepTheirCaseAndAServerThatNeverAnswersGetsNoPlusFive)
{
    // The silent server files what it receives under the HELO name.
    const QString channel = QStringLiteral("silent-case");
    clearSmtpChannel(channel);
    SysInfo.install.heloDomain = channel;
    AppParams.mailserver = smtpServerName(SmtpMode::Silent);
    const int codigo = shownMessage();
    const QString address = QStringLiteral("marta@empresa.test");

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(mailer.SendNotificationMail(address, QStringLiteral("Sistema"),
                                             QStringLiteral("Hola"),
                                             QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(estado(codigo), 2);
    EXPECT_TRUE(socketClosed());
    // Seven commands wait for a reply that never comes: 20 seconds each.
    EXPECT_GE(elapsed, 7 * 20 * 10);

    QByteArray received;
    ASSERT_TRUE(shelltest::waitUntil([&] {
        received = smtpSilentBytes(channel);
        return received.endsWith("quit\r\n");
    })) << received.constData();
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
    EXPECT_TRUE(received.endsWith("\r\n\r\n.\r\nquit\r\n")) << received.constData();
}

TEST_F(NotificationMailTest, AServerThatCannotBeReachedOrClosesEndsTheDialogue)
{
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
    for (const Case &c : cases) {
        AppParams.mailserver = c.server;
        const int codigo = shownMessage();
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(mailer.SendNotificationMail(QStringLiteral("marta@empresa.test"),
                                                 QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                                 QStringLiteral("Jan 03/2027 - 09:05"), codigo))
            << c.name;
        EXPECT_LT(clock.elapsed(), 20000) << c.name;
        EXPECT_EQ(estado(codigo), 2) << c.name;
        EXPECT_TRUE(socketClosed()) << c.name;
    }
}

TEST_F(NotificationMailTest, RefusedRecipientEndsWithQuitAndNoPlusFive)
{
    const QString channel = QStringLiteral("refused-rcpt");
    clearSmtpChannel(channel);
    AppParams.mailserver = smtpServerName(SmtpMode::RejectRcpt);
    const int codigo = shownMessage();

    EXPECT_FALSE(mailer.SendNotificationMail(channel + QStringLiteral("@empresa.test"),
                                             QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                             QStringLiteral("Jan 03/2027 - 09:05"), codigo));
    // A recipient refused for good is an address that cannot be mailed: +10.
    EXPECT_EQ(estado(codigo), 12);
    EXPECT_TRUE(socketClosed());
    QList<QJsonObject> sessions;
    ASSERT_TRUE(shelltest::waitUntil([&] {
        sessions = smtpSessions(channel);
        return !sessions.isEmpty();
    }));
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(verbs(sessions[0]), (QStringList {"HELO", "MAIL", "RCPT", "QUIT"}));
    EXPECT_TRUE(smtpMessages(channel).isEmpty());
}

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
        RcptAnswerer server(c.reply);
        AppParams.mailserver = server.name();
        const int codigo = shownMessage();
        EXPECT_FALSE(mailer.SendNotificationMail(QStringLiteral("marta@empresa.test"),
                                                 QStringLiteral("Sistema"), QStringLiteral("Hola"),
                                                 QStringLiteral("Jan 03/2027 - 09:05"), codigo))
            << c.reply;
        EXPECT_EQ(estado(codigo), c.estado) << c.reply;
    }
}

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
    EXPECT_GE(clock.elapsed(), 50 * 10);
    EXPECT_EQ(estado(codigo), 7);
    ASSERT_EQ(smtpMessages(channel).size(), 1);
    EXPECT_EQ(smtpMessages(channel)[0].envelope[u"rcpt_tos"].toArray(), QJsonArray {address});
}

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
    EXPECT_EQ(mails[0].envelope[u"rcpt_tos"].toArray(), QJsonArray {address});
    const QJsonObject mail = parseMailWithPython(mails[0].path);
    EXPECT_EQ(mail[u"names"].toArray().size(), 8);
    EXPECT_FALSE(mail[u"headers"].toObject().contains(u"bcc"));
    EXPECT_EQ(mail[u"headers"][u"from"].toString(),
              QStringLiteral("Talmeno Main System (Jefe  bcc: spy@evil.test) "
                             "<talmeno@empresa.test>"));
    // "name: x@y" in a display name would read as a group with its own
    // address. (Blanks between the words of a name read as one.)
    EXPECT_EQ(mail[u"to"][u"display_name"].toString(),
              QStringLiteral("Usuario TALMENO Ana bcc: spy2@evil.test"));
    EXPECT_EQ(mail[u"to"][u"addr_spec"].toString(), address);
    EXPECT_TRUE(mail[u"body"].toString().startsWith(
        QStringLiteral("Estimado Ana  bcc: spy2@evil.test:\r\n")))
        << mail[u"body"].toString().toStdString();
    EXPECT_TRUE(mail[u"body"].toString().contains(
        QStringLiteral("Enviado el Jan 03/2027 - 09:05  .   por: Jefe  bcc: spy@evil.test")))
        << mail[u"body"].toString().toStdString();
}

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
        EXPECT_EQ(mailer.Winsock1->state(), QAbstractSocket::UnconnectedState) << address;
    }
    EXPECT_TRUE(smtpSilentBytes(channel).isEmpty());
}
