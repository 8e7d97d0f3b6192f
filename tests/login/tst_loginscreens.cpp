// The login form on a small screen: 1024 x 768 at a scale factor of 2 (a
// logical screen of 512 x 384, narrower than the form), fixture ScaledDisplay.
#include "login/startup.h"
#include "tests/login/loginfixture.h"
#include "tests/support/testenv.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

const bool displayChosen = testenv::useFixtureDisplay(QStringLiteral("xvfb-scaled"));

// The whole of widget is drawn, not clipped by a scrolled area or the window,
// and lies within the available area of its screen.
bool wholeOnScreen(const QWidget *widget)
{
    const QRect area = widget->window()->screen()->availableGeometry();
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return widget->isVisible() && widget->visibleRegion() == QRegion(widget->rect())
        && area.contains(global);
}

class LoginScreens : public LoginFixture
{
};

} // namespace

TEST_F(LoginScreens, TheFormFitsAndEveryControlComesIntoView)
{
    ASSERT_TRUE(displayChosen);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(area.width(), 532) << "not the scaled screen";

    startup form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(testenv::waitUntil([&] { return form.ready(); }, 10000));
    QGuiApplication::sync();
    EXPECT_GE(form.frameGeometry().x(), area.x());
    EXPECT_TRUE(area.contains(form.frameGeometry()))
        << form.frameGeometry().x() << "," << form.frameGeometry().y() << " "
        << form.frameGeometry().width() << "x" << form.frameGeometry().height();

    // From the password, Tab reaches Aceptar and the form scrolls to it.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto *Userpwd = form.findChild<QLineEdit *>(QStringLiteral("Userpwd"));
    auto *cmdopc = form.findChild<QPushButton *>(QStringLiteral("cmdopc"));
    ASSERT_TRUE(Userpwd && cmdopc);
    Userpwd->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Userpwd, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), cmdopc);
    QCoreApplication::processEvents();
    EXPECT_TRUE(wholeOnScreen(cmdopc));
    QTest::keyClick(cmdopc, Qt::Key_Tab);
    QCoreApplication::processEvents();
    const auto *next = QApplication::focusWidget();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(wholeOnScreen(next)) << next->objectName().toStdString();
    form.hide();
}
