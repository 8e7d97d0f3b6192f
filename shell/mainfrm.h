#pragma once

#include "shell/modulemenu.h"

#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>

class CoolMenu;
class MenuWindow;
class NotifierWatch;
class QAction;
class QMenu;
class QTimer;

// The work of later parts of the program that the main form runs. An empty
// hook does nothing.
struct MainFormHooks
{
    std::function<void()> fetchWeather; // once at load
    std::function<void()> fetchNews; // once at load
    std::function<void(const QString &name)> fetchBackground; // when the picture is missing
    std::function<void()> notificacionesTick;
    std::function<void()> xmlEdocTick;
    std::function<void()> climaTick;
    std::function<void()> rssTick;
    std::function<void()> showAbout; // modal
    std::function<void()> endProgram; // default: quit the event loop
};

// The program's resident window from login to exit. Never shown: it owns the
// tray icon and its menu, the module menu and the timers of the background
// services.
class mainfrm : public QWidget
{
    Q_OBJECT
public:
    explicit mainfrm(MainFormHooks hooks = {}, QWidget *parent = nullptr);
    ~mainfrm() override;

    // The form's load: module menu, menu look, tray icon, feeds, timers.
    void load();
    bool isLoaded() const { return m_loaded; }

    // The tray tip, "Talmeno " + AppVer + " - " + nomcia, cut to 63 characters.
    static QString trayTipText(const QString &appVer, const QString &nomcia);

    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QMenu *systray() const { return m_systray; }
    // Whether the tray shows the menu itself (a StatusNotifier host draws
    // the exported entries) rather than the drawn menu at the pointer.
    bool menuExported() const { return m_menuExported; }
    // The window that stands in for the tray on a desktop without one; null
    // while a tray is there or still awaited.
    MenuWindow *menuWindow() const { return m_window; }
    QAction *entry(const QString &name) const; // "mod07", "texit", ...
    CoolMenu *menuLook() const { return m_look; }
    const ModuleMenuModel &moduleMenu() const { return m_model; }
    QList<QPixmap> pictures() const { return m_pictures; }

    // State that the background services keep on the form.
    qint16 weatherTicks = 0;
    qint16 newsTicks = 0;
    QString ReplyBuffer;

public slots:
    // A mouse event over the tray icon, as its window message number: a left
    // (513) or right (516) button press opens the menu at the pointer.
    void trayCallback(int mouseMessage);
    // "Salida del Sistema": asks, then removes the icon and ends.
    void exitProgram();
    // Takes the form down; the program ends once no window of it remains.
    void unload();

signals:
    // The form may be taken down now; after a module start when it was
    // unloaded during one.
    void unloaded();

private:
    void createMenu();
    void createTimers();
    void applyModuleMenu();
    // Whether the signed-in user may start module code from this menu now:
    // a right in the current company and the entry shown.
    bool moduleAllowed(const QString &code) const;
    void moduleClicked(const QString &code);
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void makeTrayIcon();
    void askNotifierAgain(); // until the watcher answers, then the icon
    void watchTray(); // the tray the icon is on: gone, back
    void trayMissing(const char *why); // the window opens unless one comes in time
    void trayFound();
    void showMenuWindow();

    MainFormHooks m_hooks;
    ModuleMenuModel m_model = ModuleMenuModel::atDesign();
    QList<QPixmap> m_pictures;
    QMenu *m_systray = nullptr;
    CoolMenu *m_look = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QList<QTimer *> m_timers;
    bool m_menuExported = false;
    NotifierWatch *m_notifier = nullptr;
    bool m_notifierPresent = false; // it answered when last asked
    QTimer *m_trayLook = nullptr; // an XEmbed tray, looked for
    QTimer *m_trayWait = nullptr; // the time a missing tray has to come
    QElapsedTimer m_trayMissingSince;
    bool m_trayFoundOnce = false;
    MenuWindow *m_window = nullptr; // owned; a window of its own, not a child
    bool m_loaded = false;
    int m_moduleStarts = 0; // module starts under way
    bool m_unloadedPending = false; // unloaded during one: signalled once it is over
    bool m_exitAsked = false; // the exit question is open
};
