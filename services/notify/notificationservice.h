#pragma once

#include "services/mail/notificationmail.h"
#include "services/notify/delivery.h"
#include "services/notify/frmmsg.h"

#include <QObject>

#include <chrono>
#include <functional>

struct PopupBoard;

// Shows a message as the delivery step does: a new frmMsg fading in, with
// its title line, text and code, in the first free slot, shown without
// taking the focus.
frmMsg *showNotificationPopup(PopupBoard &board, const PendingMessage &message,
                              std::chrono::milliseconds lifetime = frmMsg::kLifetime);

// The notification work of a running program: the delivery step with its
// pop-ups on board and its mail through its own mailer.
class NotificationService : public QObject
{
    Q_OBJECT
public:
    explicit NotificationService(PopupBoard &board, QObject *parent = nullptr);

    // The main form's Notificaciones tick.
    void tick() { m_delivery.tick(); }

    NotificationDelivery &delivery() { return m_delivery; }
    // Made at the first mail: its TLS socket loads the TLS library, which a
    // workstation that never mails does without.
    NotificationMailer &mailer();
    void setPopupLifetime(std::chrono::milliseconds lifetime) { m_lifetime = lifetime; }

private:
    NotificationMailer *m_mailer = nullptr;
    std::chrono::milliseconds m_lifetime = frmMsg::kLifetime;
    NotificationDelivery m_delivery;
};

// The tick for the program's main form, on the program's own board; the
// service lives until the application ends, beyond the main form, as its
// pop-ups do.
std::function<void()> notificacionesTick();
