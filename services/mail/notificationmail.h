#pragma once

#include "services/mail/replywaiter.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

// Sends notification mail by speaking SMTP itself. One dialogue at a time;
// the socket is closed between mails.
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
    // message is not taken again.
    // sent: fecmsg as "MMM dd/yyyy - hh:nn"; code: the message's codigo.
    bool SendNotificationMail(const QString &address, const QString &sender, const QString &text,
                              const QString &sent, int code);

    QTcpSocket *Winsock1 = nullptr;
    // The last reply the server sent, whole lines only.
    QByteArray ReplyBuffer;

    ReplyWaiter &waiter() { return m_waiter; }

private:
    void dataArrival();

    QByteArray m_partial; // a reply line still on its way
    ReplyWaiter m_waiter;
};
