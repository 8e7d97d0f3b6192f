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
constexpr int kTrayLookMs = 250;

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
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        waitForTray();

    for (QTimer *timer : std::as_const(m_timers))
        timer->start();
    m_loaded = true;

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

void mainfrm::waitForTray()
{
    qCWarning(lcShell) << "no system tray on this desktop yet; waiting" << kTrayWaitMs
                       << "ms before the menu opens in a window";
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    m_trayWait = new QTimer(this);
    m_trayWait->setObjectName(QStringLiteral("TrayWait"));
    m_trayWait->setInterval(kTrayLookMs);
    connect(m_trayWait, &QTimer::timeout, this, [this, since] {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            qCInfo(lcShell) << "a system tray appeared after" << since->elapsed() << "ms";
            m_trayWait->stop();
        } else if (since->hasExpired(kTrayWaitMs)) {
            m_trayWait->stop();
            showMenuWindow();
        }
    });
    m_trayWait->start();
}

void mainfrm::showMenuWindow()
{
    if (m_window || !m_loaded)
        return;
    // The icon still comes if a tray appears later (Qt watches for one); the
    // window stays then too, so the menu never moves under the user.
    qCWarning(lcShell) << "no system tray on this desktop; the menu opens in a window";
    m_window = new MenuWindow(m_systray,
                              QStringLiteral("Talmeno ") + AppParams.AppVer
                                  + QStringLiteral(" - ") + SysInfo.nomcia);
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

void mainfrm::moduleClicked(const QString &code)
{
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
    const auto answer =
        QMessageBox::question(nullptr, Translate(QStringLiteral("Mensaje del Sistema")),
                              Translate(QStringLiteral("Esta seguro?")),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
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
