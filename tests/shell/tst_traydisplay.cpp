// The tray icon on a real X display with a tray host (fixture Display).
#include "shell/mainfrm.h"
#include "tests/shell/shelltest.h"
#include "tests/support/testenv.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QScreen>

namespace {

using namespace shelltest;

// Runs before main() builds the QApplication: the display comes from the
// fixture, and without a session bus Qt embeds the icon the XEmbed way.
const bool displayChosen = [] {
    useFixtureDisplay();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}();

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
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
    // Until the tray host embeds it, the icon window sits at the origin.
    ASSERT_TRUE(waitUntil([&] { return form.trayIcon()->geometry().left() > 0; }, 10000));
    const QRect icon = form.trayIcon()->geometry();
    EXPECT_LE(icon.width(), 32);
    EXPECT_LE(icon.top(), 24); // trayer sits on the top edge
    const QPoint center = icon.center();

    QMenu *menu = form.systray();
    for (const char *button : {"1", "3"}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(xdotool({"mousemove", QString::number(center.x()), QString::number(center.y()),
                             "click", button}));
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, 5000));
        EXPECT_TRUE(menu->geometry().adjusted(-2, -2, 2, 2).contains(center))
            << menu->geometry().x() << "," << menu->geometry().y();
        menu->hide();
        waitUntil([&] { return !menu->isVisible(); }, 2000);
    }

    // Only the press counts: moving over the icon opens nothing.
    ASSERT_TRUE(
        xdotool({"mousemove", QString::number(center.x() - 1), QString::number(center.y())}));
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(menu->isVisible());

    // The picture for the README: the open menu with an entry selected.
    ASSERT_TRUE(xdotool(
        {"mousemove", QString::number(center.x()), QString::number(center.y()), "click", "1"}));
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
