// The menu window of a user with every module on small screens: on 800 x 600
// (fixture SmallDisplay) and at a scale factor of 2 on 1024 x 768 (fixture
// ScaledDisplay, a logical screen of 512 x 384). Which one comes from
// TALMENO_SCREEN_DISPLAY; no tray on either, so the menu opens in its window.
#include "shell/mainfrm.h"
#include "shell/menuwindow.h"
#include "tests/shell/shelltest.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

using namespace shelltest;

const bool displayChosen = [] {
    useFixtureDisplay(qEnvironmentVariable("TALMENO_SCREEN_DISPLAY"));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}();

// True when the whole of widget is drawn: not clipped by a scrolled list or
// by the window, and its window within the available area of its screen.
bool wholeOnScreen(const QWidget *widget)
{
    const QRect area = widget->window()->screen()->availableGeometry();
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return widget->isVisible() && widget->visibleRegion() == QRegion(widget->rect())
        && area.contains(global);
}

class MenuScreensTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useTemporarySettings(); }
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(displayChosen);
        ASSERT_TRUE(db.isReady());
        ASSERT_TRUE(appDir.isValid());
        signIn(db, QStringLiteral("ADMIN"), QStringLiteral("01"));
        SysInfo.AppPath = appDir.path() + u'/';
    }
    void TearDown() override { closeSessionConnections(); }

    QTemporaryDir appDir;
    TestDatabase db {QStringLiteral("menuscreens"), TestDatabase::WithDemoData};
};

} // namespace

TEST_F(MenuScreensTest, EveryModuleAndTheExitCanBeReachedWithinTheScreen)
{
    const QString module = QDir(appDir.path()).filePath(QStringLiteral("Module17.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKEMODULE_PATH), module));
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    ASSERT_LE(area.height(), 600) << "not one of the small screens";

    MainFormHooks hooks;
    auto *form = new mainfrm(hooks);
    form->load();
    ASSERT_TRUE(waitUntil(
        [&] {
            return form->menuWindow() && form->menuWindow()->windowHandle()
                && form->menuWindow()->windowHandle()->isExposed();
        },
        20000));
    MenuWindow &window = *form->menuWindow();
    QGuiApplication::sync();
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();

    // The exit stays in view whatever the list shows.
    QPushButton *exit = window.findChild<QPushButton *>(QStringLiteral("texit"));
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(wholeOnScreen(exit));

    // Tab walks every entry, each shown whole as it takes the focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QList<QPushButton *> entries;
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->isVisibleTo(&window) && button->isEnabled())
            entries << button;
    }
    ASSERT_GE(entries.size(), 18); // every module, help, about and exit
    entries.first()->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr);
        reached << focused->objectName();
        QCoreApplication::processEvents();
        EXPECT_TRUE(wholeOnScreen(focused)) << focused->text().toStdString();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QStringList expected;
    for (const QPushButton *button : std::as_const(entries))
        expected << button->objectName();
    EXPECT_EQ(reached, expected);

    // Enter on the last module starts it.
    QPushButton *last = window.findChild<QPushButton *>(QStringLiteral("mod17"));
    ASSERT_NE(last, nullptr);
    last->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(wholeOnScreen(last));
    QTest::keyClick(last, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(module + QStringLiteral(".args")); }));

    form->unload();
    delete form;
}
