#include "services/notify/delivery.h"

#include "base/connections.h"
#include "core/claims.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "services/notify/messagetexts.h"
#include "services/notify/notifylog.h"
#include "services/notify/popupboard.h"
#include "services/notify/sysmsgestado.h"

namespace {

// Longer than the longest mail dialogue: it sends nothing after
// ReplyWaiter::kDialogueSeconds, and its last reply comes within 50 s.
constexpr int kMessageClaimSeconds = 600;

} // namespace

NotificationDelivery::NotificationDelivery(PopupBoard &board, DeliveryActions actions)
    : m_board(board)
    , m_actions(std::move(actions))
    , m_pendingRead(QString::fromLatin1(DbConn2),
                    QStringLiteral("select codigo, usrini, detmsg, fecmsg from sysmsg "
                                   " where usrfin = ? "
                                   " and estado = 0 and tipmsg = 1"
                                   " and (codcia = ? or codcia = '00') "
                                   " order by codigo limit 1"))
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
    const SqlTickScope tickScope;
    deliver();
}

void NotificationDelivery::deliver()
{
    QSqlError error;
    SqlRows rows;
    if (!m_pendingRead.select({SysInfo.userid, SysInfo.codcia}, &rows, &error)) {
        qCWarning(lcNotify).noquote() << "cannot read the pending messages:" << error.text();
        return;
    }
    if (rows.isEmpty())
        return;
    const QVariantList &row = rows.first();
    PendingMessage message;
    message.codigo = row[0].toInt();
    message.usrini = row[1].toString();
    message.detmsg = row[2].toString();
    message.fecmsg = row[3].toDateTime();

    const bool passOver = m_board.OpenPopups >= PopupBoard::kSlots;
    // Nothing to do for it here: it stays pending, and nothing is written.
    if (!passOver && (!SysInfo.notif || (!SysInfo.nivel1 && !SysInfo.nivel2)))
        return;

    // The user may be signed in on several workstations: the one that holds
    // the message's claim delivers it. A claim whose holder died expires, and
    // the message is delivered then.
    Claim claim(QString::fromLatin1(DbConn2), QStringLiteral("sysmsg.%1").arg(message.codigo),
                Claim::defaultSeconds(kMessageClaimSeconds));
    if (claim.take() != Claim::Won)
        return;
    struct Forget
    {
        Claim &claim;
        ~Forget() { claim.forget(); }
    } forget {claim};
    if (!stillPending(message.codigo))
        return;

    if (passOver) {
        qCInfo(lcNotify) << "message" << message.codigo << "passed over: five pop-ups are open";
        raiseEstado(message.codigo, EstadoStep::TooManyPopups);
        return;
    }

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

// Read again once the claim is held: another workstation may have delivered
// the message between the first read and the claim.
bool NotificationDelivery::stillPending(int codigo) const
{
    QSqlQuery query =
        sqlSelect(QString::fromLatin1(DbConn2),
                  QStringLiteral("select estado from sysmsg where codigo = ?"), {codigo});
    return query.isActive() && query.next() && query.value(0).toInt() == 0;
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
