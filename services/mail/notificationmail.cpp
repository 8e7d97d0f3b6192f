#include "services/mail/notificationmail.h"

#include "base/connections.h"
#include "base/textcodec.h"
#include "base64/base64.h"
#include "core/sqlexec.h"
#include "services/mail/maildate.h"
#include "services/mail/maillog.h"
#include "services/mail/mailsettings.h"
#include "services/mail/mailtext.h"
#include "services/mail/mailtls.h"
#include "services/mail/smtplogin.h"
#include "services/mail/smtpreply.h"

#include <QSslCipher>

namespace {

constexpr char kRecipientStep[] = "rcpt to";
constexpr char kLoginStep[] = "the login";

// Mail wanted, but the address cannot take it: the message leaves the pending
// state as one without an address does. Left pending, it would be taken again
// at every tick and hold back every later message of the user.
void markUnmailable(int code)
{
    sqlExec(QString::fromLatin1(DbConn1),
            QStringLiteral("update sysmsg set estado = estado + 10 where codigo = ?"), {code});
}

} // namespace

// One mail dialogue: every command waits for its reply; a refusal or a lost
// connection ends it at once. A secure dialogue sends nothing but EHLO,
// STARTTLS and QUIT until the connection is encrypted.
class NotificationMailer::Dialogue
{
public:
    enum class Clear { Refused, Allowed };

    Dialogue(QSslSocket *socket, ReplyWaiter &waiter, QByteArray &buffer, bool secure)
        : m_socket(socket)
        , m_waiter(waiter)
        , m_buffer(buffer)
        , m_secure(secure)
    {
    }

    // Sends data; false (and the dialogue ends) when there is no connection to
    // send it on, or no encryption where it is required.
    bool send(const QByteArray &data, Clear clear = Clear::Refused)
    {
        if (m_ended)
            return false;
        if (m_waiter.dialogueOver()) {
            qCWarning(lcMail) << "the mail dialogue has run" << ReplyWaiter::kDialogueSeconds
                              << "s: nothing more is sent";
            m_socket->abort();
            m_ended = true;
            return false;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            qCWarning(lcMail).noquote()
                << "the mail server's connection is gone:" << m_socket->errorString();
            m_ended = true;
            return false;
        }
        if (m_secure && clear == Clear::Refused && !m_socket->isEncrypted()) {
            qCWarning(lcMail) << "the mail connection is not encrypted: nothing more is sent";
            quit();
            return false;
        }
        if (m_socket->write(data) != data.size()) {
            qCWarning(lcMail).noquote()
                << "the mail server's connection is gone:" << m_socket->errorString();
            m_ended = true;
            return false;
        }
        return true;
    }

    // Waits for code; a wait that runs out carries on with the next command
    // (in a secure dialogue the caller ends it). Returns true only when the
    // expected code came; reply then holds it.
    bool expect(const QByteArray &code, const char *step, QByteArray *reply = nullptr)
    {
        if (m_ended)
            return false;
        switch (m_waiter.WaitReply(code, reply)) {
        case ReplyOutcome::Expected:
            return true;
        case ReplyOutcome::TimedOut:
            qCWarning(lcMail).noquote()
                << "no" << code << "reply from the mail server to" << step << "in time";
            return false;
        case ReplyOutcome::Refused:
            m_refusal = m_buffer.left(m_buffer.indexOf('\r'));
            qCWarning(lcMail).noquote() << "the mail server refused" << step << "with" << m_refusal;
            m_refusedAt = step;
            m_buffer.clear();
            quit();
            return false;
        case ReplyOutcome::Closed:
            qCWarning(lcMail).noquote() << "the mail server's connection closed at" << step << ":"
                                        << m_socket->errorString();
            m_ended = true;
            return false;
        }
        return false;
    }

    bool command(const QByteArray &line, const QByteArray &code, const char *step,
                 QByteArray *reply = nullptr, Clear clear = Clear::Refused)
    {
        return send(line, clear) && expect(code, step, reply);
    }

    // Leaves politely where the connection still stands; the dialogue ends.
    void quit()
    {
        if (m_ended)
            return;
        if (m_waiter.dialogueOver()) {
            m_socket->abort();
            m_ended = true;
            return;
        }
        if (m_socket->state() == QAbstractSocket::ConnectedState
            && m_socket->write("quit\r\n") == 6)
            m_waiter.WaitReply("221");
        m_ended = true;
    }

    // Ends without a word: the connection cannot carry one.
    void abandon() { m_ended = true; }

    bool ended() const { return m_ended; }

    // The refusal of step, empty when step was not refused.
    QByteArray refusalAt(const char *step) const
    {
        return m_refusedAt == step ? m_refusal : QByteArray();
    }

private:
    QSslSocket *m_socket;
    ReplyWaiter &m_waiter;
    QByteArray &m_buffer;
    bool m_secure;
    bool m_ended = false;
    const char *m_refusedAt = nullptr;
    QByteArray m_refusal;
};

NotificationMailer::NotificationMailer(QObject *parent)
    : QObject(parent)
    , Winsock1(new QSslSocket(this))
    , m_waiter(Winsock1, &ReplyBuffer)
{
    Winsock1->setObjectName(QStringLiteral("Winsock1"));
    connect(Winsock1, &QSslSocket::readyRead, this, &NotificationMailer::dataArrival);
    // Not ignored, so the socket drops the connection; kept to say why.
    connect(Winsock1, &QSslSocket::sslErrors, this,
            [this](const QList<QSslError> &errors) { m_sslErrors += errors; });
}

void NotificationMailer::dataArrival()
{
    // Each reply replaces the last one; a reply that arrives in pieces counts
    // once its last line is complete.
    m_partial += Winsock1->read(kMaxSmtpReplyBytes + 1 - m_partial.size());
    if (m_partial.size() > kMaxSmtpReplyBytes) {
        qCWarning(lcMail) << "the mail server sent more than" << kMaxSmtpReplyBytes
                          << "bytes without ending its reply; the connection is dropped";
        m_partial.clear();
        Winsock1->abort();
        return;
    }
    QByteArray reply = takeSmtpReply(m_partial);
    if (reply.isEmpty())
        return;
    ReplyBuffer = reply;
    if (Winsock1->bytesAvailable() > 0)
        dataArrival();
}

bool NotificationMailer::mailPaused(int code)
{
    QDateTime until;
    if (!m_pause.active(&until)) {
        m_pauseNoted = false;
        return false;
    }
    // Said once a pause: an unshown message comes back at every tick.
    if (!m_pauseNoted)
        qCWarning(lcMail).noquote() << "message" << code << "not mailed: no mail is tried before"
                                    << until.toString(Qt::ISODate);
    else
        qCDebug(lcMail) << "message" << code << "not mailed: mail waits until" << until;
    m_pauseNoted = true;
    return true;
}

void NotificationMailer::pauseAfter(const QString &why)
{
    const QDateTime until = m_pause.start();
    m_pauseNoted = true;
    qCWarning(lcMail).noquote() << why << "- no mail is tried for" << MailPause::kMinutes
                                << "minutes, until" << until.toString(Qt::ISODate);
}

QString NotificationMailer::tlsFailure() const
{
    QStringList reasons;
    for (const QSslError &error : m_sslErrors)
        reasons << error.errorString();
    reasons.removeDuplicates();
    return reasons.join(QStringLiteral("; "));
}

bool NotificationMailer::secureStart(Dialogue &dialogue, const MailSettings &settings,
                                     const MailServerAddress &server, QString &password)
{
    const QByteArray ehlo = "EHLO " + settings.heloDomain.toUtf8() + "\r\n";
    const bool startTls = settings.security == MailSecurity::StartTls;
    // A certificate that fails holds mail back for a while; the socket has
    // dropped the connection already.
    const auto tlsFailed = [&] {
        if (!m_sslErrors.isEmpty())
            pauseAfter(QStringLiteral("the mail server %1:%2 did not prove who it is (%3)")
                           .arg(server.host)
                           .arg(server.port)
                           .arg(tlsFailure()));
        else
            qCWarning(lcMail).noquote() << "no TLS with the mail server" << server.host
                                        << server.port << ":" << Winsock1->errorString();
        return false;
    };

    if (!dialogue.expect("220", "connecting")) {
        dialogue.quit();
        return m_sslErrors.isEmpty() ? false : tlsFailed();
    }
    QByteArray offer;
    const Dialogue::Clear clear = startTls ? Dialogue::Clear::Allowed : Dialogue::Clear::Refused;
    if (!dialogue.command(ehlo, "250", "EHLO", &offer, clear)) {
        dialogue.quit();
        return false;
    }
    if (startTls) {
        if (!parseEhloReply(offer).startTls) {
            qCWarning(lcMail).noquote()
                << "the mail server" << server.host << server.port
                << "does not offer STARTTLS: nothing is sent in clear";
            dialogue.quit();
            return false;
        }
        QByteArray startTlsReply;
        if (!dialogue.command("STARTTLS\r\n", "220", "STARTTLS", &startTlsReply, clear)) {
            dialogue.quit();
            return false;
        }
        // Anything sent after the reply and before the handshake could only
        // be meant to pass as a reply of the protected channel; whole lines
        // that came with the reply arrive in its buffer.
        if (firstReplyLength(startTlsReply) < startTlsReply.size() || !m_partial.isEmpty()
            || !ReplyBuffer.isEmpty() || Winsock1->bytesAvailable() > 0) {
            qCWarning(lcMail) << "the mail server sent more after its STARTTLS reply; the "
                                 "connection is dropped";
            Winsock1->abort();
            dialogue.abandon();
            return false;
        }
        if (m_waiter.dialogueOver()) {
            qCWarning(lcMail) << "the mail dialogue has run" << ReplyWaiter::kDialogueSeconds
                              << "s: no TLS handshake is begun";
            Winsock1->abort();
            dialogue.abandon();
            return false;
        }
        Winsock1->startClientEncryption();
        if (!m_waiter.waitFor([this] { return Winsock1->isEncrypted(); })) {
            // Still connected without a TLS error: the server stalled the
            // handshake, and the socket has no reason to give.
            const bool stalled =
                Winsock1->state() == QAbstractSocket::ConnectedState && m_sslErrors.isEmpty();
            Winsock1->abort();
            dialogue.abandon();
            if (stalled) {
                qCWarning(lcMail).noquote()
                    << "the TLS handshake with the mail server" << server.host << server.port
                    << "did not end within" << ReplyWaiter::kFirstReplySeconds
                    << "s; the connection is dropped";
                return false;
            }
            return tlsFailed();
        }
        if (!dialogue.command(ehlo, "250", "EHLO", &offer)) {
            dialogue.quit();
            return false;
        }
    }
    if (!Winsock1->isEncrypted()) {
        dialogue.quit();
        return false;
    }
    qCDebug(lcMail).noquote() << "mail over" << Winsock1->sessionCipher().name() << "with"
                              << server.host << server.port;
    return settings.user.isEmpty() || logIn(dialogue, settings, offer, password);
}

bool NotificationMailer::logIn(Dialogue &dialogue, const MailSettings &settings,
                               const QByteArray &ehloReply, QString &password)
{
    bool loggedIn = false;
    switch (chooseLogin(parseEhloReply(ehloReply))) {
    case LoginMechanism::None:
        qCWarning(lcMail) << "the mail server offers no login we speak (AUTH PLAIN or LOGIN)";
        dialogue.quit();
        return false;
    case LoginMechanism::Plain: {
        QByteArray line = "AUTH PLAIN " + plainLoginResponse(settings.user, password) + "\r\n";
        loggedIn = dialogue.command(line, "235", kLoginStep);
        wipe(line);
        break;
    }
    case LoginMechanism::Login: {
        QByteArray user = Base64Encode(settings.user.toUtf8()) + "\r\n";
        QByteArray secret = Base64Encode(password.toUtf8()) + "\r\n";
        loggedIn = dialogue.command("AUTH LOGIN\r\n", "334", kLoginStep)
                   && dialogue.command(user, "334", kLoginStep)
                   && dialogue.command(secret, "235", kLoginStep);
        wipe(secret);
        break;
    }
    }
    wipe(password);
    if (loggedIn)
        return true;
    const QByteArray refusal = dialogue.refusalAt(kLoginStep);
    // A refusal for good (535: wrong user or password) comes back at every
    // try, and each try counts towards the provider's lock of the account.
    if (refusal.startsWith('5'))
        pauseAfter(QStringLiteral("the mail server refused the login of %1 (%2)")
                       .arg(settings.user, QString::fromUtf8(refusal)));
    dialogue.quit();
    return false;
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
    // Never in clear what was meant to go protected.
    if (!settings.security) {
        qCWarning(lcMail).noquote() << "message" << code << "not mailed: [Mail] Security is"
                                    << settings.securityText << "not none, starttls or tls";
        return false;
    }
    const bool secure = *settings.security != MailSecurity::None;
    QString password;
    if (secure) {
        if (mailPaused(code))
            return false;
        if (!QSslSocket::supportsSsl()) {
            qCWarning(lcMail) << "message" << code << "not mailed: this system offers no TLS";
            return false;
        }
        QSslConfiguration tls;
        QString error;
        if (!mailTlsConfiguration(settings.caFile, &tls, &error)) {
            qCWarning(lcMail).noquote()
                << "message" << code << "not mailed: [Mail] CaFile" << error;
            return false;
        }
        Winsock1->setSslConfiguration(tls);
        if (!settings.user.isEmpty()) {
            bool decoded = false;
            password = DecodeText(settings.passwordEncoded, &decoded);
            if (!decoded) {
                qCWarning(lcMail) << "message" << code
                                  << "not mailed: [Mail] Password is not in the encoded form "
                                     "(use: talbase encode PASSWORD)";
                return false;
            }
        }
    }

    if (Winsock1->state() != QAbstractSocket::UnconnectedState)
        Winsock1->abort();
    ReplyBuffer.clear();
    m_partial.clear();
    m_sslErrors.clear();
    const QString date = MailDate();
    m_waiter.startDialogue();
    struct EndDialogue
    {
        ReplyWaiter &waiter;
        ~EndDialogue() { waiter.endDialogue(); }
    } endDialogue {m_waiter};
    // Checked against the name the mail server goes by, whatever the socket resolves.
    Winsock1->setPeerVerifyName(server.host);
    if (settings.security == MailSecurity::Tls)
        Winsock1->connectToHostEncrypted(server.host, server.port);
    else
        Winsock1->connectToHost(server.host, server.port);

    Dialogue dialogue(Winsock1, m_waiter, ReplyBuffer, secure);
    if (secure) {
        if (!secureStart(dialogue, settings, server, password)) {
            wipe(password);
            Winsock1->close();
            qCWarning(lcMail) << "message" << code << "was not mailed to the server" << server.host
                              << server.port;
            return false;
        }
    } else {
        dialogue.expect("220", "connecting");
        dialogue.command("HELO " + settings.heloDomain.toUtf8() + "\r\n", "250", "HELO");
    }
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
        if (isAddressRefusal(dialogue.refusalAt(kRecipientStep))) {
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
