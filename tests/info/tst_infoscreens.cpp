// The About and support forms on a screen of 800 x 600 (fixture SmallDisplay):
// the support form is wider than the screen.
#include "info/sopinfo.h"
#include "info/talinfo.h"
#include "tests/info/infotest.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

namespace {

using namespace infotest;

// Evaluated during static initialisation, before main builds the QApplication, so the platform
// plugin connects to the small display; SetUp checks the result.
const bool displayChosen = testenv::useFixtureDisplay(QStringLiteral("xvfb-small"));

class InfoScreensTest : public InfoFixture
{
protected:
    void SetUp() override
    {
        // If the display could not be chosen, every test here fails rather than running on the
        // wrong screen.
        ASSERT_TRUE(displayChosen);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        InfoFixture::SetUp();
    }
};

} // namespace

TEST_F(InfoScreensTest, BothFormsFitTheScreenAndTheSupportFormScrolls)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A width of 800 confirms the small screen; without it, the checks that the forms fit would
    // prove nothing.
    ASSERT_EQ(area.width(), 800) << "not the small screen";

    TalInfo about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    // sync waits for the X server so that frameGeometry includes the frame the window manager
    // added.
    QGuiApplication::sync();
    EXPECT_TRUE(area.contains(about.frameGeometry()));

    sopinfo support;
    support.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&support));
    QGuiApplication::sync();
    const QRect frame = support.frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();

    // The module picture at its right edge scrolls into view.
    auto *modlogo = support.findChild<QLabel *>(QStringLiteral("modlogo"));
    auto *scroll = support.findChild<QScrollArea *>(QStringLiteral("formScroll"));
    ASSERT_TRUE(modlogo && scroll);
    // Before scrolling, modlogo is only partly visible because the form is wider than the screen.
    // After the scroll bar is set to its maximum, its whole rect must be visible.
    EXPECT_NE(modlogo->visibleRegion(), QRegion(modlogo->rect()));
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(modlogo->visibleRegion(), QRegion(modlogo->rect()));

    // Its boxes are named by their captions for a screen reader.
    const struct
    {
        const char *box;
        const char *caption;
    } boxes[] = {{"txsoplat", "Plataforma:"},
                 {"txsover", "Versión:"},
                 {"txsobl", "ID:"},
                 {"txmach", "Máquina:"},
                 {"txuser", "Usuario:"}};
    for (const auto &b : boxes) {
        auto *edit = support.findChild<QLineEdit *>(QString::fromLatin1(b.box));
        ASSERT_NE(edit, nullptr) << b.box;
        // Each read-only box's accessible Name must equal its caption's text, which is what a
        // screen reader announces.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name),
                  QString::fromUtf8(b.caption));
    }
    support.close();
    about.close();
}
