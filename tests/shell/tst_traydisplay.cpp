// The tray icon on a real X display with a tray host (fixture Display).
#include "shell/mainfrm.h"
#include "tests/shell/shelltest.h"
#include "tests/support/testenv.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

using namespace shelltest;

// Runs before main() builds the QApplication: the display comes from the
// fixture, and without a session bus Qt embeds the icon the XEmbed way.
const bool displayChosen = [] {
    useFixtureDisplay();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}();

// The icon's own window, which the tray host embeds: without a tray service
// on the session bus Qt makes the icon a top-level widget of its own.
QWindow *trayIconWindow()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *w : windows) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return w->windowHandle();
    }
    return nullptr;
}

// The deepest window under the pointer as the X server has it now: the one
// a press lands on.
xcb_window_t windowUnderPointer()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return XCB_NONE;
    xcb_window_t window = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    for (int depth = 0; depth < 32; ++depth) {
        xcb_query_pointer_reply_t *reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, window), nullptr);
        if (!reply)
            return XCB_NONE;
        const xcb_window_t child = reply->child;
        std::free(reply);
        if (child == XCB_NONE)
            return window;
        window = child;
    }
    return XCB_NONE;
}

class TrayDisplayTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useTemporarySettings(); }
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(db.isReady());
        signIn(db);
    }
    void TearDown() override { closeSessionConnections(); }

    TestDatabase db {QStringLiteral("traydisplay"), TestDatabase::WithDemoData};
};

} // namespace

TEST_F(TrayDisplayTest, IconAppearsAndAPressOpensTheMenuAtThePointer)
{
    mainfrm form;
    form.load();
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    // The tray host embeds the icon and then makes room for it: until it has,
    // the icon sits at the origin or partly beyond the screen's right edge,
    // and a press there misses it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QRect icon;
    ASSERT_TRUE(waitUntil(
        [&] {
            QGuiApplication::sync(); // a round trip to the X server, and its events
            const QWindow *window = trayIconWindow();
            const QRect now = form.trayIcon()->geometry();
            const bool settled = window && window->isExposed() && now.left() > 0
                && screen.contains(now) && now == icon;
            icon = now;
            return settled;
        },
        10000));
    EXPECT_LE(icon.width(), 32);
    EXPECT_LE(icon.top(), 24); // trayer sits on the top edge
    // The pointer goes to the icon's own window, wherever the X server has it then.
    const WId iconId = trayIconWindow()->winId();
    const QString iconWindow = QString::number(iconId);
    const auto pointAtIcon = [&](int dx, const QStringList &then) {
        return xdotool(QStringList {"mousemove", "--window", iconWindow,
                                    QString::number(icon.width() / 2 + dx),
                                    QString::number(icon.height() / 2)}
                       + then);
    };
    // Settled as Qt saw it is not yet where a press lands: the tray host may
    // still move the icon or map its parent (its panel follows what it holds)
    // when it next gets the processor. Press only once the X server has the
    // icon's window under the pointer, pointing again while it has not.
    const auto pressIcon = [&](const char *button) {
        const bool under = waitUntil(
            [&] { return pointAtIcon(0, {}) && windowUnderPointer() == xcb_window_t(iconId); },
            10000);
        icon = form.trayIcon()->geometry();
        EXPECT_TRUE(under) << "window under the pointer " << windowUnderPointer() << ", icon "
                           << iconId;
        return under && xdotool({"click", button});
    };

    QMenu *menu = form.systray();
    for (const char *button : {"1", "3"}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(pressIcon(button));
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, 5000))
            << "window under the pointer " << windowUnderPointer() << ", icon " << iconId
            << ", popup open " << (QApplication::activePopupWidget() != nullptr);
        const QPoint pointer = QCursor::pos();
        EXPECT_TRUE(icon.contains(pointer)) << pointer.x() << "," << pointer.y();
        EXPECT_TRUE(menu->geometry().adjusted(-2, -2, 2, 2).contains(pointer))
            << menu->geometry().x() << "," << menu->geometry().y();
        // The next press must reach the icon, not the menu that covered it:
        // wait until the X server has unmapped the menu and released its grab.
        menu->hide();
        QGuiApplication::sync();
        ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }, 5000));
    }

    // Only the press counts: moving over the icon opens nothing.
    ASSERT_TRUE(pointAtIcon(-1, {}));
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(menu->isVisible());

    // The picture for docs/: the open menu with an entry selected.
    ASSERT_TRUE(pressIcon("1"));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, 5000));
    const QRect entry = menu->actionGeometry(form.entry(QStringLiteral("mod04")));
    const QPoint over = menu->mapToGlobal(entry.center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}));
    ASSERT_TRUE(waitUntil([&] { return menu->activeAction() == form.entry("mod04"); }, 5000));
    waitUntil([] { return false; }, 200);
    const QString folder =
        qEnvironmentVariable("TALMENO_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QRect area = menu->geometry().united(icon).adjusted(-12, 0, 0, 12);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                      area.width(), area.height());
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/tray-menu.png")));
    menu->hide();
}
