#include "services/mail/notificationmail.h"

#include "base/connections.h"
#include "core/sqlexec.h"
#include "services/mail/maildate.h"
#include "services/mail/maillog.h"
#include "services/mail/mailsettings.h"
#include "services/mail/mailtext.h"

#include <QTcpSocket>

namespace {

constexpr char kRecipientStep[] = "rcpt to";

// Mail wanted, but the address cannot take it: the message leaves the pending
// state as one without an address does. Left pending, it would be taken again
// at every tick and hold back every later message of the user.
void markUnmailable(int code)
{
    sqlExec(QString::fromLatin1(DbConn1),
            QStringLiteral("update sysmsg set estado = estado + 10 where codigo = ?"), {code});
}

// Whether a refusal is about the address itself, for good: enhanced status
// 5.1.x (no such mailbox, bad syntax...). A refusal for the server's own
// policy (relaying) may pass once the server is set right.
bool isAddressRefusal(const QByteArray &reply)
{
    return reply.startsWith('5') && reply.mid(4).startsWith("5.1.");
}

// One mail dialogue: every command waits for its reply; a refusal or a lost
// connection ends it at once.
class Dialogue
{
public:
    Dialogue(QTcpSocket *socket, ReplyWaiter &waiter, QByteArray &buffer)
        : m_socket(socket)
        , m_waiter(waiter)
        , m_buffer(buffer)
    {
    }

    // Sends data; false (and the dialogue ends) when there is no connection to
    // send it on.
    bool send(const QByteArray &data)
    {
        if (m_ended)
            return false;
        if (m_socket->state() != QAbstractSocket::ConnectedState
            || m_socket->write(data) != data.size()) {
            qCWarning(lcMail).noquote()
                << "the mail server's connection is gone:" << m_socket->errorString();
            m_ended = true;
            return false;
        }
        return true;
    }

    // Waits for code; a wait that runs out carries on with the next command.
    // Returns true only when the expected code came.
    bool expect(const QByteArray &code, const char *step)
    {
        if (m_ended)
            return false;
        switch (m_waiter.WaitReply(code)) {
        case ReplyOutcome::Expected:
            return true;
        case ReplyOutcome::TimedOut:
            qCWarning(lcMail).noquote()
                << "no" << code << "reply from the mail server to" << step << "in time";
            return false;
        case ReplyOutcome::Refused:
            qCWarning(lcMail).noquote() << "the mail server refused" << step << "with"
                                        << m_buffer.left(m_buffer.indexOf('\r'));
            m_refusedAt = step;
            m_addressRefused = isAddressRefusal(m_buffer);
            m_buffer.clear();
            // Leave politely where the connection still stands.
            if (send("quit\r\n"))
                m_waiter.WaitReply("221");
            m_ended = true;
            return false;
        case ReplyOutcome::Closed:
            qCWarning(lcMail).noquote() << "the mail server's connection closed at" << step << ":"
                                        << m_socket->errorString();
            m_ended = true;
            return false;
        }
        return false;
    }

    bool command(const QByteArray &line, const QByteArray &code, const char *step)
    {
        return send(line) && expect(code, step);
    }

    // Whether the server refused step for good because of the address.
    bool addressRefusedAt(const char *step) const
    {
        return m_addressRefused && m_refusedAt == step;
    }

private:
    QTcpSocket *m_socket;
    ReplyWaiter &m_waiter;
    QByteArray &m_buffer;
    bool m_ended = false;
    const char *m_refusedAt = nullptr;
    bool m_addressRefused = false;
};

} // namespace

NotificationMailer::NotificationMailer(QObject *parent)
    : QObject(parent)
    , Winsock1(new QTcpSocket(this))
    , m_waiter(Winsock1, &ReplyBuffer)
{
    Winsock1->setObjectName(QStringLiteral("Winsock1"));
    connect(Winsock1, &QTcpSocket::readyRead, this, &NotificationMailer::dataArrival);
}

void NotificationMailer::dataArrival()
{
    // Each reply replaces the last one; a reply that arrives in pieces counts
    // once its line is complete.
    m_partial += Winsock1->readAll();
    const qsizetype end = m_partial.lastIndexOf("\r\n");
    if (end < 0)
        return;
    ReplyBuffer = m_partial.left(end + 2);
    m_partial.remove(0, end + 2);
}

bool NotificationMailer::SendNotificationMail(const QString &address, const QString &sender,
                                              const QString &text, const QString &sent, int code)
{
    if (!isMailableAddress(address)) {
        qCWarning(lcMail).noquote()
            << "message" << code << "not mailed: the address is not a plain mailbox:"
            << address.toUtf8().toPercentEncoding("@.+-_");
        markUnmailable(code);
        return false;
    }
    const MailSettings settings = MailSettings::fromSession();
    const MailServerAddress server = parseMailServer(settings.server);
    if (server.host.isEmpty()) {
        qCWarning(lcMail).noquote() << "message" << code << "not mailed: mailserver"
                                    << settings.server << "names no server";
        return false;
    }

    if (Winsock1->state() != QAbstractSocket::UnconnectedState)
        Winsock1->abort();
    ReplyBuffer.clear();
    m_partial.clear();
    const QString date = MailDate();
    Winsock1->connectToHost(server.host, server.port);

    Dialogue dialogue(Winsock1, m_waiter, ReplyBuffer);
    dialogue.expect("220", "connecting");
    dialogue.command("HELO " + settings.heloDomain.toUtf8() + "\r\n", "250", "HELO");
    dialogue.command("mail from: <" + settings.senderMailbox.toUtf8() + "> \r\n", "250",
                     "mail from");
    dialogue.command("rcpt to: <" + address.toUtf8() + ">\r\n", "250", kRecipientStep);
    dialogue.command("data\r\n", "354", "data");
    bool quotedPrintable = false;
    const QByteArray body = mailBody(settings, sender, text, sent, &quotedPrintable);
    dialogue.send(mailHeaderBlock(settings, address, sender, date, quotedPrintable));
    dialogue.send(body);
    const bool accepted = dialogue.command(".\r\n", "250", "the message");
    dialogue.command("quit\r\n", "221", "quit");
    Winsock1->close();

    if (!accepted) {
        qCWarning(lcMail) << "message" << code << "was not mailed to the server" << server.host
                          << server.port;
        if (dialogue.addressRefusedAt(kRecipientStep)) {
            qCWarning(lcMail) << "message" << code << "counts as one without an address";
            markUnmailable(code);
        }
        return false;
    }
    qCInfo(lcMail) << "message" << code << "mailed through" << server.host << server.port;
    sqlExec(QString::fromLatin1(DbConn1),
            QStringLiteral("update sysmsg set estado = estado + 5 where codigo = ?"), {code});
    return true;
}
