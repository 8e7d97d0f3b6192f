// One workstation forwarding a company's documents, for the tests that run
// several at once: the installation file named by TALMENO_INSTALL; arguments
// codcia, the tick interval in ms and, optionally, how long claims last (s). Ticks until no document is left unsent
// (exit 0) or a minute and a half has passed (exit 2).
#include "base/connections.h"
#include "core/claims.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "services/edoc/forwardingrun.h"
#include "tests/support/workstation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 5;
    if (const int failed = testenv::openWorkstationSession())
        return failed;
    if (argc > 3)
        Claim::setDefaultSeconds(QString::fromLocal8Bit(argv[3]).toInt());
    SysInfo.codcia = QString::fromLocal8Bit(argv[1]);
    const QString gdb = companyDatabase(QStringLiteral("gdb"), SysInfo.codcia);

    EdocForwarder forwarder;
    QTimer timer;
    timer.setInterval(QString::fromLocal8Bit(argv[2]).toInt());
    const QDeadlineTimer deadline(90 * 1000);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        forwarder.tick();
        if (forwarder.isRunning())
            return; // a tick inside a run of ours
        const QVariant left = [&] {
            QSqlQuery q = sqlSelect(
                QString::fromLatin1(DbConn3),
                QStringLiteral("select count(*) from %1.irsedoc where docenv = 0").arg(gdb));
            return q.next() ? q.value(0) : QVariant();
        }();
        if (left.isValid() && left.toInt() == 0)
            app.exit(0);
        else if (deadline.hasExpired())
            app.exit(2);
    });
    timer.start();
    return app.exec();
}
