#include "shell/mainfrm.h"

#include "base/connections.h"
#include "base/translate.h"
#include "core/auditlog.h"
#include "core/forms/twips.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "shell/coolmenu.h"
#include "shell/menupictures.h"
#include "shell/menuwindow.h"
#include "shell/notifierwatch.h"
#include "shell/progexec.h"
#include "shell/programend.h"
#include "shell/shelllog.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// Window messages a tray icon reports.
constexpr int kLeftButtonDown = 513;
constexpr int kLeftButtonDoubleClick = 515;
constexpr int kRightButtonDown = 516;
constexpr int kMiddleButtonDown = 519;

constexpr quint32 kForeColor = 0x00FF0000; // blue
constexpr quint32 kSelectColor = 0x000000FF; // red

constexpr int kTipLength = 63;

// How long after the login a tray may take to come before the menu window
// stands in for it, and how often it is looked for meanwhile.
constexpr int kTrayWaitMs = 10000;
constexpr int kTrayLookMs = 500;

// How long the StatusNotifier watcher may take to answer before the icon
// waits for it, and how often it is asked again meanwhile.
constexpr int kNotifierDeadlineMs = 1500;
constexpr int kNotifierRetryMs = 5000;

QString actionText(const QString &caption)
{
    QString text = caption;
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

mainfrm::mainfrm(MainFormHooks hooks, QWidget *parent)
    : QWidget(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowCloseButtonHint)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("mainfrm"));
    setWindowTitle(QString());
    setFixedSize(twipsToPixels(5355), twipsToPixels(1200));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(8.25);
    setFont(font);
    setWindowIcon(applicationIcon());

    for (int i = 0; i < m_model.images.size(); ++i)
        m_pictures.append(menuPicture(i));
    createMenu();
    createTimers();
}

mainfrm::~mainfrm()
{
    delete m_window;
    delete m_look;
}

void mainfrm::createMenu()
{
    m_systray = new QMenu(this);
    m_systray->setObjectName(QStringLiteral("systray"));
    for (const ModuleEntry &module : m_model.entries) {
        QAction *action = m_systray->addAction(actionText(module.caption));
        action->setObjectName(module.name);
        action->setVisible(module.visible);
        const QString code = module.name.right(2);
        connect(action, &QAction::triggered, this, [this, code] { moduleClicked(code); });
    }
    m_systray->addSeparator()->setObjectName(QStringLiteral("s1"));
    m_systray->addAction(QStringLiteral("Ayuda"))->setObjectName(QStringLiteral("thelp"));
    QAction *about = m_systray->addAction(QStringLiteral("Acerca de Talmeno..."));
    about->setObjectName(QStringLiteral("tabo"));
    connect(about, &QAction::triggered, this, [this] {
        if (m_hooks.showAbout)
            m_hooks.showAbout();
    });
    m_systray->addSeparator()->setObjectName(QStringLiteral("s2"));
    QAction *exit = m_systray->addAction(QStringLiteral("Salida del Sistema"));
    exit->setObjectName(QStringLiteral("texit"));
    connect(exit, &QAction::triggered, this, &mainfrm::exitProgram);
}

void mainfrm::createTimers()
{
    struct TimerDef
    {
        const char *name;
        int interval;
        std::function<void()> MainFormHooks::*hook;
    };
    const TimerDef defs[] = {
        {"XMLEdoc", 6000, &MainFormHooks::xmlEdocTick},
        {"Clima", 60000, &MainFormHooks::climaTick},
        {"RSS", 60000, &MainFormHooks::rssTick},
        {"Notificaciones", 12000, &MainFormHooks::notificacionesTick},
    };
    for (const TimerDef &def : defs) {
        auto *timer = new QTimer(this);
        timer->setObjectName(QString::fromLatin1(def.name));
        timer->setInterval(def.interval);
        const auto hook = def.hook;
        connect(timer, &QTimer::timeout, this, [this, hook] {
            if (const auto &work = m_hooks.*hook)
                work();
        });
        m_timers.append(timer);
    }
}

QAction *mainfrm::entry(const QString &name) const
{
    const QList<QAction *> actions = m_systray->actions();
    for (QAction *action : actions) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

QString mainfrm::trayTipText(const QString &appVer, const QString &nomcia)
{
    return (QStringLiteral("Talmeno ") + appVer + QStringLiteral(" - ") + nomcia).left(kTipLength);
}

void mainfrm::applyModuleMenu()
{
    for (const ModuleEntry &module : m_model.entries) {
        if (QAction *action = entry(module.name)) {
            action->setText(actionText(module.caption));
            action->setVisible(module.visible);
        }
    }
}

void mainfrm::load()
{
    if (m_loaded)
        return;
    m_look = new CoolMenu(m_systray, &m_model.images, m_pictures);

    // A failed module query leaves the fixed entries; the icon must still
    // come, or the user would have no way to end the program.
    BuildModuleMenu(m_model);
    applyModuleMenu();
    m_look->refreshIcons();
    m_look->setForeColor(kForeColor);
    m_look->setSelectColor(kSelectColor);

    // Qt's own look for a D-Bus tray, when the icon is made, waits on the
    // panel with blocking calls: a panel that hangs is found out here first,
    // while the event loop runs, and the icon waits until it answers.
    m_notifier = new NotifierWatch(this);
    const QPointer<mainfrm> self(this);
    const NotifierWatch::Answer answer = m_notifier->askAndWait(kNotifierDeadlineMs);
    if (!self)
        return;
    m_notifierPresent = answer == NotifierWatch::Answer::Answered;

    for (QTimer *timer : std::as_const(m_timers))
        timer->start();
    m_loaded = true;
    if (answer == NotifierWatch::Answer::Silent) {
        qCWarning(lcShell) << "the StatusNotifier watcher on the session bus did not answer within"
                           << kNotifierDeadlineMs << "ms; the tray icon waits for it";
        showMenuWindow();
        askNotifierAgain();
    } else {
        makeTrayIcon();
    }

    weatherTicks = 0;
    newsTicks = 0;
    // The feeds wait on the web service with the icon already up: the user
    // may end the program meanwhile, which unloads this form and takes it
    // down. Each hook runs from a copy, and the load stops once that happened.
    const QPointer<mainfrm> alive(this);
    const auto stillLoaded = [&alive] {
        if (alive && alive->m_loaded)
            return true;
        qCInfo(lcShell) << "the program ended while the main form was loading";
        return false;
    };
    if (const auto fetchWeather = m_hooks.fetchWeather)
        fetchWeather();
    if (!stillLoaded())
        return;
    if (const auto fetchNews = m_hooks.fetchNews)
        fetchNews();
    if (!stillLoaded())
        return;

    QSqlError error;
    QSqlQuery query = sqlSelect(QString::fromLatin1(DbConn2),
                                QStringLiteral("select nombre from backgnd where nombre = ?"),
                                {AppParams.backgnd}, &error);
    if (!query.isActive()) {
        qCWarning(lcShell).noquote() << "cannot look up the background picture:" << error.text();
        return;
    }
    if (!query.next()) {
        if (const auto fetchBackground = m_hooks.fetchBackground)
            fetchBackground(AppParams.backgnd);
        if (!stillLoaded())
            return;
    }
    ReplyBuffer.clear();
}

void mainfrm::makeTrayIcon()
{
    if (m_tray || !m_loaded)
        return;
    m_tray = new QSystemTrayIcon(applicationIcon(), this);
    m_tray->setToolTip(trayTipText(AppParams.AppVer, SysInfo.nomcia));
    // A StatusNotifier host (the D-Bus tray) draws the menu itself from the
    // entries Qt exports for a context menu, and only then does Qt give the
    // menu a platform side; an XEmbed tray keeps the drawn menu opened here.
    const bool platformMenuBefore = m_systray->platformMenu() != nullptr;
    m_tray->setContextMenu(m_systray);
    m_menuExported = !platformMenuBefore && m_systray->platformMenu() != nullptr;
    if (!m_menuExported)
        m_tray->setContextMenu(nullptr);
    connect(m_tray, &QSystemTrayIcon::activated, this, &mainfrm::onTrayActivated);
    m_tray->show();
    qCInfo(lcShell) << (m_menuExported ? "tray icon through a StatusNotifier host"
                                       : "tray icon for an XEmbed tray");
    watchTray();
}

void mainfrm::askNotifierAgain()
{
    auto *retry = new QTimer(this);
    retry->setObjectName(QStringLiteral("NotifierRetry"));
    retry->setInterval(kNotifierRetryMs);
    connect(retry, &QTimer::timeout, m_notifier, [this] { m_notifier->ask(kNotifierDeadlineMs); });
    connect(m_notifier, &NotifierWatch::answered, retry,
            [this, retry](NotifierWatch::Answer answer) {
                if (answer == NotifierWatch::Answer::Silent || !m_loaded)
                    return;
                qCInfo(lcShell) << "the StatusNotifier watcher answers now:" << answer;
                m_notifierPresent = answer == NotifierWatch::Answer::Answered;
                retry->deleteLater();
                makeTrayIcon();
            });
    retry->start();
}

void mainfrm::watchTray()
{
    if (m_window)
        return; // it stays whatever the tray does
    if (m_menuExported) {
        // Qt registers the icon again with a watcher that returns, but a
        // panel gone for good would leave no icon and no window.
        connect(m_notifier, &NotifierWatch::watcherGone, this,
                [this] { trayMissing("the StatusNotifier watcher the icon was on left the bus"); });
        connect(m_notifier, &NotifierWatch::watcherBack, this, &mainfrm::trayFound);
        // Qt decides on the D-Bus tray once per program: a later icon is
        // made for it even with no watcher on the bus now.
        if (!m_notifierPresent)
            trayMissing("no StatusNotifier watcher on the session bus now");
        return;
    }
    // Qt embeds the icon again in an XEmbed tray that returns, and tells
    // nobody when one goes: it is looked for. The look is a question to the
    // X server only, as no D-Bus tray was found.
    m_trayLook = new QTimer(this);
    m_trayLook->setObjectName(QStringLiteral("TrayLook"));
    m_trayLook->setInterval(kTrayLookMs);
    connect(m_trayLook, &QTimer::timeout, this, [this] {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            trayFound();
        else
            trayMissing(m_trayFoundOnce ? "the system tray the icon was on is gone"
                                        : "no system tray on this desktop yet");
    });
    m_trayLook->start();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_trayFoundOnce = true;
    else
        trayMissing("no system tray on this desktop yet");
}

void mainfrm::trayMissing(const char *why)
{
    if (m_window || !m_loaded || (m_trayWait && m_trayWait->isActive()))
        return;
    qCWarning(lcShell).noquote() << QString::fromLatin1(why) + QStringLiteral("; waiting")
                                 << kTrayWaitMs << "ms before the menu opens in a window";
    m_trayMissingSince.start();
    if (!m_trayWait) {
        m_trayWait = new QTimer(this);
        m_trayWait->setObjectName(QStringLiteral("TrayWait"));
        m_trayWait->setSingleShot(true);
        m_trayWait->setInterval(kTrayWaitMs);
        connect(m_trayWait, &QTimer::timeout, this, [this] {
            qCWarning(lcShell) << "no system tray came within" << kTrayWaitMs << "ms";
            showMenuWindow();
        });
    }
    m_trayWait->start();
}

void mainfrm::trayFound()
{
    m_trayFoundOnce = true;
    if (!m_trayWait || !m_trayWait->isActive())
        return;
    m_trayWait->stop();
    qCInfo(lcShell) << "a system tray appeared after" << m_trayMissingSince.elapsed() << "ms";
}

void mainfrm::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The host shows the exported menu where it chooses; a drawn menu at the
    // pointer would be a second one, and a stray window under Wayland.
    if (m_menuExported)
        return;
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        trayCallback(kLeftButtonDown);
        break;
    case QSystemTrayIcon::Context:
        trayCallback(kRightButtonDown);
        break;
    case QSystemTrayIcon::DoubleClick:
        trayCallback(kLeftButtonDoubleClick);
        break;
    case QSystemTrayIcon::MiddleClick:
        trayCallback(kMiddleButtonDown);
        break;
    default:
        break;
    }
}

void mainfrm::showMenuWindow()
{
    if (m_window || !m_loaded)
        return;
    // The icon still comes if a tray appears later (Qt watches for one); the
    // window stays then too, so the menu never moves under the user.
    qCWarning(lcShell) << "no system tray on this desktop; the menu opens in a window";
    // Once the window is there it stays: the tray needs no more looking for.
    if (m_trayLook)
        m_trayLook->stop();
    m_window = new MenuWindow(m_systray,
                              QStringLiteral("Talmeno ") + AppParams.AppVer + QStringLiteral(" - ")
                                  + SysInfo.nomcia);
    m_window->show();
}

void mainfrm::trayCallback(int mouseMessage)
{
    if (mouseMessage != kLeftButtonDown && mouseMessage != kRightButtonDown)
        return;
    if (m_systray->isVisible())
        return;
    m_systray->popup(QCursor::pos());
}

bool mainfrm::moduleAllowed(const QString &code) const
{
    // Any program on the session bus can send the exported menu an event for
    // a hidden entry, and Qt triggers it: the entry's state is not enough.
    const int module = moduleFromCode(code);
    if (module < 0 || !m_loaded || !m_model.entries[module].visible)
        return false;
    const QAction *action = entry(m_model.entries[module].name);
    return action && action->isVisible() && action->isEnabled();
}

void mainfrm::moduleClicked(const QString &code)
{
    if (!moduleAllowed(code)) {
        qCWarning(lcShell).noquote() << "module" << code << "refused: user" << SysInfo.userid
                                     << "has no right to it in company" << SysInfo.codcia;
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    hide();
    ++m_moduleStarts;
    progexec(code);
    --m_moduleStarts;
    QApplication::restoreOverrideCursor();
    if (m_moduleStarts == 0 && std::exchange(m_unloadedPending, false))
        emit unloaded();
}

void mainfrm::exitProgram()
{
    // A panel may deliver a double activation as two events; the second
    // comes inside the first question's own event loop.
    if (m_exitAsked) {
        qCInfo(lcShell) << "exit chosen again while its question is open; ignored";
        return;
    }
    m_exitAsked = true;
    const QPointer<mainfrm> alive(this);
    const auto answer =
        QMessageBox::question(nullptr, Translate(QStringLiteral("Mensaje del Sistema")),
                              Translate(QStringLiteral("Esta seguro?")),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (!alive)
        return;
    m_exitAsked = false;
    if (answer != QMessageBox::Yes)
        return;
    removeSystemSettings();
    if (m_tray)
        m_tray->hide();
    writeAudit(QStringLiteral("Program End"));
    unload();
}

void mainfrm::unload()
{
    if (!m_loaded)
        return;
    m_loaded = false;
    for (QTimer *timer : std::as_const(m_timers))
        timer->stop();
    if (m_trayWait)
        m_trayWait->stop();
    if (m_trayLook)
        m_trayLook->stop();
    if (QTimer *retry = findChild<QTimer *>(QStringLiteral("NotifierRetry")))
        retry->stop();
    // The menu window refuses a plain close; it goes for good here, or it
    // would keep the program waiting on it, and Qt would refuse the quit.
    if (m_window)
        m_window->release();
    if (m_look) {
        m_look->remove();
        delete m_look;
        m_look = nullptr;
    }
    close();
    // A module start runs inside the menu's own handling of the click and
    // waits for the update in an event loop: taken down now, the menu would
    // be gone under that handling. The form goes once the start is over.
    if (m_moduleStarts > 0)
        m_unloadedPending = true;
    else
        emit unloaded();
    endWhenNoWindowRemains(m_hooks.endProgram);
}
