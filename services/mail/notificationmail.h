#pragma once

#include "services/mail/mailpause.h"
#include "services/mail/replywaiter.h"

#include <QByteArray>
#include <QObject>
#include <QSslError>
#include <QSslSocket>
#include <QString>

struct MailSettings;
struct MailServerAddress;

// Sends notification mail by speaking SMTP itself, in clear as ever or, as
// [Mail] Security says, over TLS with the server's certificate checked and a
// login. One dialogue at a time; the socket is closed between mails.
class NotificationMailer : public QObject
{
    Q_OBJECT
public:
    explicit NotificationMailer(QObject *parent = nullptr);

    // Mails a message to the user's own address through the session's
    // mailserver and, once the server has taken it, adds 5 to the message's
    // estado. False when the mail did not go: an address that cannot be
    // mailed, a server that cannot be reached, refuses or closes, or one that
    // never confirms the message. An address that cannot be mailed (not a
    // plain mailbox, or one the server refuses for good as an address:
    // enhanced status 5.1.x) adds 10 to estado, as no address does, so the
    // message is not taken again. With TLS set, a server without STARTTLS, a
    // certificate that fails or a refused login end the dialogue before the
    // message; the last two also hold back every mail for MailPause::kMinutes.
    // sent: fecmsg as "MMM dd/yyyy - hh:nn"; code: the message's codigo.
    bool SendNotificationMail(const QString &address, const QString &sender, const QString &text,
                              const QString &sent, int code);

    QSslSocket *Winsock1 = nullptr;
    // The last reply the server sent, whole lines only.
    QByteArray ReplyBuffer;

    ReplyWaiter &waiter() { return m_waiter; }
    MailPause &pause() { return m_pause; }

private:
    class Dialogue;
    void dataArrival();
    // The secure start, from the greeting to the login; false ends the mail.
    bool secureStart(Dialogue &dialogue, const MailSettings &settings,
                     const MailServerAddress &server, QString &password);
    bool logIn(Dialogue &dialogue, const MailSettings &settings, const QByteArray &ehloReply,
               QString &password);
    bool mailPaused(int code);
    void pauseAfter(const QString &why);
    QString tlsFailure() const;

    QByteArray m_partial; // a reply line still on its way
    ReplyWaiter m_waiter;
    MailPause m_pause;
    bool m_pauseNoted = false;
    QList<QSslError> m_sslErrors; // of the present connection
};
