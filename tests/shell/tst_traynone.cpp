// A desktop without any tray (stock GNOME): no XEmbed tray on the display
// (fixture BareDisplay) and no session bus, so no StatusNotifier host.
#include "shell/mainfrm.h"
#include "shell/menuwindow.h"
#include "tests/shell/shelltest.h"
#include "tests/support/logcapture.h"

#include <QDir>
#include <QFrame>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

using namespace shelltest;

const bool displayChosen = [] {
    useFixtureDisplay(QStringLiteral("xvfb-notray"));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}();

// A press in the middle of button, through the X server as a user's.
bool press(QPushButton *button)
{
    const QPoint centre = button->mapTo(button->window(), button->rect().center());
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"),
                    QString::number(button->window()->winId()), QString::number(centre.x()),
                    QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// The shown entries of the window in order, "-" for a separator line.
QStringList shownEntries(const MenuWindow &window)
{
    QStringList entries;
    const QList<QWidget *> items = window.findChildren<QWidget *>();
    for (const QWidget *item : items) {
        if (!item->isVisible())
            continue;
        if (const auto *button = qobject_cast<const QPushButton *>(item))
            entries << button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        else if (const auto *line = qobject_cast<const QFrame *>(item);
                 line && line->frameShape() == QFrame::HLine)
            entries << QStringLiteral("-");
    }
    return entries;
}

// Whether the tray icon's own window is embedded and shown in a tray.
bool trayIconExposed()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *w : windows) {
        if (w->inherits("QSystemTrayIconSys") && w->windowHandle()
            && w->windowHandle()->isExposed())
            return true;
    }
    return false;
}

class TrayNoneTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useTemporarySettings(); }
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(db.isReady());
        ASSERT_TRUE(appDir.isValid());
        signIn(db, QStringLiteral("MORTE"), QStringLiteral("01"));
        SysInfo.AppPath = appDir.path() + u'/';
    }
    void TearDown() override { closeSessionConnections(); }

    QTemporaryDir appDir;
    TestDatabase db {QStringLiteral("traynone"), TestDatabase::WithDemoData};
};

} // namespace

TEST_F(TrayNoneTest, TheMenuOpensInAWindowThatStartsModulesAndEndsTheProgram)
{
    const QString module = QDir(appDir.path()).filePath(QStringLiteral("Module03.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKEMODULE_PATH), module));
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());

    MainFormHooks hooks; // the program's own end: its main loop ends
    auto *form = new mainfrm(hooks);
    form->load();
    // A tray may still come: the window waits for it first.
    EXPECT_EQ(form->menuWindow(), nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            return form->menuWindow() && form->menuWindow()->windowHandle()
                && form->menuWindow()->windowHandle()->isExposed();
        },
        20000));
    MenuWindow &window = *form->menuWindow();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Talmeno 7.6.5 - Comercial Andina S.A."));
    EXPECT_EQ(shownEntries(window),
              QStringList({"Inventario y Facturacion", "Cuentas por Pagar", "Cuentas por Cobrar",
                           "Contabilidad General", "Caja y Bancos", "-", "Ayuda",
                           "Acerca de Talmeno...", "-", "Salida del Sistema"}));

    // The picture for docs/.
    const QString folder =
        qEnvironmentVariable("TALMENO_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/menu-window.png")));

    // Its close button keeps the window and the program.
    EXPECT_FALSE(window.close());
    QCoreApplication::processEvents();
    EXPECT_EQ(form->menuWindow(), &window);
    EXPECT_TRUE(form->isLoaded());

    ASSERT_TRUE(press(window.findChild<QPushButton *>(QStringLiteral("mod03"))));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(module + QStringLiteral(".args")); }));
    EXPECT_TRUE(waitUntil([&] {
        return db.auditTexts().filter(QStringLiteral("Module")) == QStringList {"Run Module 03"};
    }));

    // A tray that comes later gets the icon too, and the window stays.
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    EXPECT_TRUE(waitUntil(trayIconExposed, 20000));
    EXPECT_EQ(form->menuWindow(), &window);
    EXPECT_TRUE(window.isVisible());

    // Exit through the window ends the main loop, although the window
    // refuses a plain close.
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Yes);
    QPushButton *exit = window.findChild<QPushButton *>(QStringLiteral("texit"));
    QTimer::singleShot(0, exit, [exit] { EXPECT_TRUE(press(exit)); });
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Program End")).size(), 1);
    EXPECT_FALSE(form->isLoaded());
    delete form;
    trayer.kill();
    trayer.waitForFinished();
}

TEST_F(TrayNoneTest, AnXEmbedTrayGoneForGoodOpensTheMenuWindowAndTheLogSaysWhy)
{
    // A tray ended by an earlier test is gone first.
    ASSERT_TRUE(waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
    MainFormHooks hooks;
    hooks.endProgram = [] {
    };
    mainfrm form(hooks);
    form.load();
    ASSERT_NE(form.trayIcon(), nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto *wait = form.findChild<QTimer *>(QStringLiteral("TrayWait"));
            return trayIconExposed() && !(wait && wait->isActive());
        },
        20000));
    EXPECT_EQ(form.menuWindow(), nullptr);

    // The panel quits and none comes back: the menu must not be lost with it.
    LogCapture log("talmeno.shell");
    trayer.kill();
    trayer.waitForFinished();
    ASSERT_TRUE(waitUntil(
        [&] {
            return form.menuWindow() && form.menuWindow()->windowHandle()
                && form.menuWindow()->windowHandle()->isExposed();
        },
        20000));
    EXPECT_TRUE(log.text().contains(QStringLiteral("the system tray the icon was on is gone")))
        << log.text().toStdString();
    EXPECT_EQ(shownEntries(*form.menuWindow()).last(), QStringLiteral("Salida del Sistema"));
    form.unload();
}
