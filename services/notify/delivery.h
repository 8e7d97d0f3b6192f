#pragma once

#include "core/sqlexec.h"

#include <QDateTime>
#include <QString>

#include <functional>

struct PopupBoard;

// A pending system message of the signed-in user.
struct PendingMessage
{
    int codigo = 0;
    QString usrini;
    QString detmsg;
    QDateTime fecmsg;
};

// What a delivery does outside the database.
struct DeliveryActions
{
    // Loads, fades in, fills, places and shows the message's pop-up.
    std::function<void(const PendingMessage &message)> showPopup;
    // SendNotificationMail: mails the message and adds 5 to its estado once
    // sent, or 10 when the address cannot be mailed.
    std::function<void(const QString &address, const QString &sender, const QString &text,
                       const QString &sent, int code)>
        sendMail;
};

// The delivery step of the main form's Notificaciones tick: the signed-in
// user's oldest pending message of type 1 for the current company (or "00")
// is shown as a pop-up and/or mailed, as the user's notif, nivel1 and nivel2
// flags say; each step raises the message's estado by its own amount. The
// workstation that delivers a message holds its claim (tallock
// "sysmsg.<codigo>") meanwhile, so a user signed in on several shows and
// mails it once. The read of a tick is prepared once per connection: a tick
// with nothing to deliver is one exchange with the server.
class NotificationDelivery
{
public:
    NotificationDelivery(PopupBoard &board, DeliveryActions actions);

    // One tick. Returns at once while an earlier tick is still under way (the
    // mail dialogue runs the event loop, so ticks can arrive in the middle).
    void tick();
    bool isBusy() const { return m_busy; }

private:
    void deliver();
    // The user's correo; empty when there is none. False when it could not be read.
    bool readAddress(QString *address) const;
    bool stillPending(int codigo) const;

    PopupBoard &m_board;
    DeliveryActions m_actions;
    bool m_busy = false;
    SqlStatement m_pendingRead;
};
