// A panel that hangs: its StatusNotifier watcher owns the name on the session
// bus but never answers a call. The program is on its own here (Qt asks about
// a D-Bus tray only once in a program's life), on a display with an XEmbed
// tray (fixture Display).
#include "shell/mainfrm.h"
#include "shell/menuwindow.h"
#include "tests/shell/shelltest.h"
#include "tests/shell/snitest.h"
#include "tests/support/logcapture.h"

#include <QTimer>

namespace {

using namespace shelltest;
using namespace snitest;

const bool displayChosen = useFixtureDisplay();

class TraySniHungTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useTemporarySettings(); }
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(db.isReady());
        signIn(db, QStringLiteral("MORTE"), QStringLiteral("01"));
        hooks.endProgram = [this] {
            ++programEnds;
        };
    }
    void TearDown() override { closeSessionConnections(); }

    TestDatabase db {QStringLiteral("traysnihung"), TestDatabase::WithDemoData};
    MainFormHooks hooks;
    int programEnds = 0;
};

} // namespace

TEST_F(TraySniHungTest, TheMenuWindowComesAtOnceAndTheIconOnceThePanelAnswers)
{
    Watcher hung(QStringLiteral("hung-watcher"));
    ASSERT_TRUE(hung.start());

    LogCapture log("talmeno.shell");
    mainfrm form(hooks);
    form.load();
    // The load asked the panel without waiting on it: the window is the way
    // in, and no icon was made, as making one would wait on the panel.
    ASSERT_NE(form.menuWindow(), nullptr);
    EXPECT_TRUE(form.menuWindow()->isVisible());
    EXPECT_EQ(form.trayIcon(), nullptr);
    EXPECT_TRUE(form.isLoaded());
    EXPECT_TRUE(form.findChild<QTimer *>(QStringLiteral("Notificaciones"))->isActive());
    EXPECT_TRUE(log.text().contains(QStringLiteral("did not answer"))) << log.text().toStdString();

    // The panel goes; the icon comes on the tray that is there, and the
    // window stays.
    hung.stop();
    EXPECT_TRUE(waitUntil([&] { return form.trayIcon() && form.trayIcon()->isVisible(); }, 20000));
    EXPECT_FALSE(form.menuExported());
    EXPECT_TRUE(form.menuWindow()->isVisible());
}
