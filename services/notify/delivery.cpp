#include "services/notify/delivery.h"

#include "base/connections.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "services/notify/messagetexts.h"
#include "services/notify/notifylog.h"
#include "services/notify/popupboard.h"
#include "services/notify/sysmsgestado.h"

#include <QSqlRecord>

NotificationDelivery::NotificationDelivery(PopupBoard &board, DeliveryActions actions)
    : m_board(board)
    , m_actions(std::move(actions))
{
}

void NotificationDelivery::tick()
{
    if (m_busy)
        return;
    m_busy = true;
    struct ClearBusy
    {
        bool &busy;
        ~ClearBusy() { busy = false; }
    } clearBusy {m_busy};
    deliver();
}

void NotificationDelivery::deliver()
{
    QSqlError error;
    QSqlQuery query = sqlSelect(QString::fromLatin1(DbConn2),
                                QStringLiteral("select * from sysmsg "
                                               " where usrfin = ? "
                                               " and estado = 0 and tipmsg = 1"
                                               " and (codcia = ? or codcia = '00') "
                                               " order by codigo limit 1"),
                                {SysInfo.userid, SysInfo.codcia}, &error);
    if (!query.isActive()) {
        qCWarning(lcNotify).noquote() << "cannot read the pending messages:" << error.text();
        return;
    }
    if (!query.next())
        return;
    const QSqlRecord row = query.record();
    PendingMessage message;
    message.codigo = row.value(QStringLiteral("codigo")).toInt();
    message.usrini = row.value(QStringLiteral("usrini")).toString();
    message.detmsg = row.value(QStringLiteral("detmsg")).toString();
    message.fecmsg = row.value(QStringLiteral("fecmsg")).toDateTime();
    query.finish();

    if (m_board.OpenPopups >= PopupBoard::kSlots) {
        qCInfo(lcNotify) << "message" << message.codigo << "passed over: five pop-ups are open";
        raiseEstado(message.codigo, EstadoStep::TooManyPopups);
        return;
    }
    if (!SysInfo.notif)
        return;

    if (SysInfo.nivel1 && m_actions.showPopup) {
        m_actions.showPopup(message);
        ++m_board.OpenPopups;
        raiseEstado(message.codigo, EstadoStep::Shown);
    }
    if (SysInfo.nivel2) {
        QString address;
        if (!readAddress(&address))
            return;
        if (address.isEmpty()) {
            qCInfo(lcNotify) << "message" << message.codigo
                             << "not mailed: the user has no address";
            raiseEstado(message.codigo, EstadoStep::NoAddress);
        } else if (m_actions.sendMail) {
            m_actions.sendMail(address, message.usrini, message.detmsg,
                               mailSentText(message.fecmsg), message.codigo);
        }
    }
}

bool NotificationDelivery::readAddress(QString *address) const
{
    QSqlError error;
    QSqlQuery query = sqlSelect(QString::fromLatin1(DbConn2),
                                QStringLiteral("select correo from usuarios where userid = ? "),
                                {SysInfo.userid}, &error);
    if (!query.isActive()) {
        qCWarning(lcNotify).noquote() << "cannot read the user's address:" << error.text();
        return false;
    }
    address->clear();
    // Blanks around it are no part of the address.
    if (query.next())
        *address = query.value(0).toString().trimmed();
    return true;
}
