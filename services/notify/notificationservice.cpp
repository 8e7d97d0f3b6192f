/*
 * Connects the delivery step to the screen and to the mail. NotificationDelivery gets one action
 * that builds a pop-up on the board with the current lifetime, and one that forwards to a mailer
 * made on first use. notificacionesTick keeps a single service, owned by the application object,
 * behind the tick it returns.
 */
#include "services/notify/notificationservice.h"

#include "services/notify/messagetexts.h"
#include "services/notify/popupboard.h"

#include <QCoreApplication>
#include <QPointer>

frmMsg *showNotificationPopup(PopupBoard &board, const PendingMessage &message,
                              std::chrono::milliseconds lifetime)
{
    auto *popup = new frmMsg(board, lifetime);
    // 3 means fade in now and fade out on close.
    popup->DialogAction(3);
    popup->setTitle(popupTitle(message.fecmsg, message.usrini));
    popup->setMessage(message.codigo, message.detmsg);
    popup->takeSlot();
    popup->showWithoutActivating();
    return popup;
}

NotificationService::NotificationService(PopupBoard &board, QObject *parent)
    : QObject(parent)
    , m_delivery(board,
                 {[this, &board](const PendingMessage &message) {
                      showNotificationPopup(board, message, m_lifetime);
                  },
                  [this](const QString &address, const QString &sender, const QString &text,
                         const QString &sent, int code) {
                      mailer().SendNotificationMail(address, sender, text, sent, code);
                  }})
{
}

NotificationMailer &NotificationService::mailer()
{
    if (!m_mailer)
        m_mailer = new NotificationMailer(this);
    return *m_mailer;
}

std::function<void()> notificacionesTick()
{
    static QPointer<NotificationService> service;
    // The QPointer turns null if the application destroys the service, and the tick then does
    // nothing.
    if (!service)
        service = new NotificationService(popupBoard(), QCoreApplication::instance());
    return [] {
        if (service)
            service->tick();
    };
}
