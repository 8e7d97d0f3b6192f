// One workstation delivering a user's messages, for the tests that sign one
// user in on several at once: the installation file named by TALMENO_INSTALL;
// arguments userid, codcia, the tick interval in ms and, optionally, how long
// claims last (s). Prints the code of every message it shows, one a line, and
// ticks until the user has no pending message left (exit 0) or a minute and
// a half has passed (exit 2).
#include "base/connections.h"
#include "core/claims.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "core/startup.h"
#include "services/mail/notificationmail.h"
#include "services/notify/delivery.h"
#include "services/notify/popupboard.h"
#include "tests/support/workstation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTextStream>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 5;
    if (const int failed = testenv::openWorkstationSession())
        return failed;
    if (argc > 4)
        Claim::setDefaultSeconds(QString::fromLocal8Bit(argv[4]).toInt());
    SysInfo.userid = QString::fromLocal8Bit(argv[1]);
    SysInfo.codcia = QString::fromLocal8Bit(argv[2]);
    {
        QSqlQuery user = sqlSelect(QString::fromLatin1(DbConn2),
                                   QStringLiteral("select usrnom,notif,nivel1,nivel2 "
                                                  "from usuarios where userid = ?"),
                                   {SysInfo.userid});
        if (!user.isActive() || !user.next())
            return 7;
        SysInfo.usrnom = user.value(0).toString();
        SysInfo.notif = user.value(1).toBool();
        SysInfo.nivel1 = user.value(2).toBool();
        SysInfo.nivel2 = user.value(3).toBool();
    }
    readGlobalParameters();

    QTextStream out(stdout);
    PopupBoard board;
    NotificationMailer mailer;
    NotificationDelivery delivery(
        board, {[&](const PendingMessage &message) { out << message.codigo << Qt::endl; },
                [&](const QString &address, const QString &sender, const QString &text,
                    const QString &sent, int code) {
                    mailer.SendNotificationMail(address, sender, text, sent, code);
                }});

    QTimer timer;
    timer.setInterval(QString::fromLocal8Bit(argv[3]).toInt());
    const QDeadlineTimer deadline(90 * 1000);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        delivery.tick();
        if (delivery.isBusy())
            return; // a tick inside a mail dialogue of ours
        board.OpenPopups = 0; // nothing on screen here
        QSqlQuery left = sqlSelect(QString::fromLatin1(DbConn3),
                                   QStringLiteral("select count(*) from sysmsg where usrfin = ? "
                                                  "and estado = 0 and tipmsg = 1"),
                                   {SysInfo.userid});
        if (left.isActive() && left.next() && left.value(0).toInt() == 0)
            app.exit(0);
        else if (deadline.hasExpired())
            app.exit(2);
    });
    timer.start();
    return app.exec();
}
