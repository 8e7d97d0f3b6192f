// The menu window from the keyboard, on Qt's offscreen screen (800 x 600).
#include "shell/menuwindow.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

// A menu like the tray's: entries, a separator, then the exit.
struct Menu
{
    explicit Menu(int modules)
    {
        for (int i = 0; i < modules; ++i) {
            QAction *action = menu.addAction(QStringLiteral("Módulo %1").arg(i));
            action->setObjectName(QStringLiteral("mod%1").arg(i));
        }
        menu.addSeparator();
        QAction *exit = menu.addAction(QStringLiteral("Salida del Sistema"));
        exit->setObjectName(QStringLiteral("texit"));
    }
    QMenu menu;
};

// The window shown and active, with the keyboard at entry name.
QPushButton *focusEntry(MenuWindow &window, const char *name)
{
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *button = window.findChild<QPushButton *>(QString::fromLatin1(name));
    if (button)
        button->setFocus(Qt::TabFocusReason);
    return button;
}

} // namespace

TEST(MenuWindowKeys, EnterReturnAndSpaceStartTheFocusedEntry)
{
    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space};
    for (const Qt::Key key : keys) {
        Menu menu(3);
        int started = 0;
        QAction *second = menu.menu.findChild<QAction *>(QStringLiteral("mod1"));
        QObject::connect(second, &QAction::triggered, [&] { ++started; });
        MenuWindow window(&menu.menu, QStringLiteral("Talmeno"));
        QPushButton *button = focusEntry(window, "mod1");
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->hasFocus());
        QTest::keyClick(button, key);
        EXPECT_TRUE(testenv::waitUntil([&] { return started == 1; }, 2000)) << key;
        QTest::qWait(300); // no second start after the key's press is shown
        EXPECT_EQ(started, 1) << key;
    }
}

TEST(MenuWindowKeys, TheFocusedEntryIsMarked)
{
    Menu menu(3);
    MenuWindow window(&menu.menu, QStringLiteral("Talmeno"));
    QPushButton *button = focusEntry(window, "mod1");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = button->grab().toImage();
    focusEntry(window, "mod2");
    ASSERT_FALSE(button->hasFocus());
    const QImage plain = button->grab().toImage();
    EXPECT_NE(focused, plain);
}

TEST(MenuWindowScreen, ALongListScrollsWithTheExitInView)
{
    Menu menu(60);
    MenuWindow window(&menu.menu, QStringLiteral("Talmeno"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width()
                                      << "x" << frame.height();
    auto *exit = window.findChild<QPushButton *>(QStringLiteral("texit"));
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->visibleRegion(), QRegion(exit->rect()));
    auto *last = window.findChild<QPushButton *>(QStringLiteral("mod59"));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->visibleRegion().isEmpty()); // below the end of the list
    // The list follows the keyboard: down to the last module and back up.
    focusEntry(window, "mod58");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), last);
    EXPECT_EQ(last->visibleRegion(), QRegion(last->rect()));
    auto *first = window.findChild<QPushButton *>(QStringLiteral("mod0"));
    first->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(first->visibleRegion(), QRegion(first->rect()));
    EXPECT_TRUE(last->visibleRegion().isEmpty());
}
