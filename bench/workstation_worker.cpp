// One workstation of bench_workstations: the installation file named by
// TALMENO_INSTALL; arguments userid, codcia and a report folder. Signs in by
// filling the session records (no login form), loads the program's main form
// with the program's own background hooks, so its timers tick at their real
// intervals, and runs until TERM.
//
// Report folder: USERID.ready once the form is loaded, USERID.popups with the
// code of every notification pop-up shown, one a line.
#include "app/backgroundhooks.h"
#include "base/connections.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "core/startup.h"
#include "services/notify/frmmsg.h"
#include "services/notify/notificationservice.h"
#include "shell/mainfrm.h"
#include "tests/support/workstation.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

void onTerm(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(stopPipe[1], &byte, 1);
}

// What the login form would have read for this user and company.
bool signIn(const QString &userid, const QString &codcia)
{
    const QString conn2 = QString::fromLatin1(DbConn2);
    QSqlQuery user = sqlSelect(conn2,
                               QStringLiteral("select usrnom,notif,nivel1,nivel2,admin,admrol "
                                              "from usuarios where userid = ?"),
                               {userid});
    if (!user.isActive() || !user.next())
        return false;
    SysInfo.userid = userid;
    SysInfo.usrnom = user.value(0).toString();
    SysInfo.notif = user.value(1).toBool();
    SysInfo.nivel1 = user.value(2).toBool();
    SysInfo.nivel2 = user.value(3).toBool();
    SysInfo.admin = user.value(4).toBool();
    SysInfo.admrol = user.value(5).toBool();
    QSqlQuery company =
        sqlSelect(conn2, QStringLiteral("select nomcia from empresa where codcia = ?"), {codcia});
    if (!company.isActive() || !company.next())
        return false;
    SysInfo.codcia = codcia;
    SysInfo.nomcia = company.value(0).toString();
    AppParams.AppVer = QStringLiteral("7.6.5");
    readGlobalParameters();
    return true;
}

// Notes the code of every pop-up as it is shown.
class PopupRecorder : public QObject
{
public:
    explicit PopupRecorder(const QString &path)
        : m_file(path)
    {
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *popup = qobject_cast<frmMsg *>(watched)) {
                m_file.write(QByteArray::number(popup->codigo()) + '\n');
                m_file.flush();
            }
        }
        return false;
    }

private:
    QFile m_file;
};

// The offscreen platform cannot fade or raise a window and says so at every
// step of every pop-up's fade; the log keeps the rest.
QtMessageHandler defaultHandler = nullptr;

void dropPlatformNoise(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (!text.startsWith(QLatin1String("This plugin does not support")))
        defaultHandler(type, context, text);
}

} // namespace

int main(int argc, char *argv[])
{
    defaultHandler = qInstallMessageHandler(dropPlatformNoise);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (argc < 4)
        return 5;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, stopPipe) != 0)
        return 6;
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    // exit, not quit: quit asks the windows first, and one may decline.
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    std::signal(SIGTERM, onTerm);
    std::signal(SIGINT, onTerm);
    // A benchmark killed outright still takes its workers with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 9;

    if (const int failed = testenv::openWorkstationSession())
        return failed;
    const QString userid = QString::fromLocal8Bit(argv[1]);
    const QString report = QString::fromLocal8Bit(argv[3]) + u'/' + userid;
    if (!signIn(userid, QString::fromLocal8Bit(argv[2])))
        return 7;

    PopupRecorder recorder(report + QStringLiteral(".popups"));
    app.installEventFilter(&recorder);

    // The main form as the program loads it after the login.
    MainFormHooks hooks;
    hooks.notificacionesTick = notificacionesTick();
    auto formCell = std::make_shared<QPointer<mainfrm>>();
    addForwardingAndFeedHooks(hooks, formCell);
    hooks.endProgram = [] {
        QCoreApplication::exit(0);
    };
    auto *form = new mainfrm(hooks);
    *formCell = form;
    form->load();
    QFile ready(report + QStringLiteral(".ready"));
    if (!ready.open(QIODevice::WriteOnly))
        return 8;
    ready.close();

    const int code = app.exec();
    delete form;
    return code;
}
