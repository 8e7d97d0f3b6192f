// The information forms as real windows on an X display (fixture Display).
// With TALMENO_SHOT_DIR set, the run also saves screen pictures of both
// forms there (the pictures of docs/ come from here).
#include "info/sopinfo.h"
#include "info/talinfo.h"
#include "tests/info/infotest.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

namespace {

using namespace infotest;

// Runs before main() builds the QApplication: the display comes from the fixture.
const bool displayChosen = testenv::useFixtureDisplay();

class InfoDisplayTest : public InfoFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        InfoFixture::SetUp();
    }
};

// What the screen shows where the window is.
QPixmap screenPicture(QWidget *window)
{
    QCoreApplication::processEvents();
    return window->screen()->grabWindow(0, window->x(), window->y(), window->width(),
                                        window->height());
}

void saveShot(QWidget *window, const char *name)
{
    const QString dir = qEnvironmentVariable("TALMENO_SHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    EXPECT_TRUE(screenPicture(window).save(QDir(dir).filePath(QString::fromLatin1(name))));
}

} // namespace

TEST_F(InfoDisplayTest, AboutStaysOpenBeneathSupportAndWhenAnotherWindowIsActive)
{
    TalInfo about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_TRUE(about.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Let the banner move a little before the picture is taken.
    ASSERT_TRUE(waitUntil([&] { return about.bannerLeft() < 1000; }, 30000));
    // What is on the screen is the form's own drawing, not an empty window.
    const QRect title = about.findChild<QWidget *>(QStringLiteral("SSP1"))->geometry();
    EXPECT_EQ(screenPicture(&about).copy(title).toImage().convertToFormat(QImage::Format_RGB32),
              about.grab(title).toImage().convertToFormat(QImage::Format_RGB32));
    saveShot(&about, "about-form.png");

    // Another window of the desktop takes the focus; the About form stays.
    QWidget other;
    other.setGeometry(10, 10, 200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    EXPECT_TRUE(about.isVisible());

    bool aboutVisible = false;
    OnModal<sopinfo> support([&](sopinfo *form) {
        aboutVisible = about.isVisible();
        auto *grid = form->findChild<QTableWidget *>(QStringLiteral("VSmod"));
        grid->setCurrentCell(4, 0);
        // The picture in docs/ must not carry the id of the machine it was taken on.
        if (!qEnvironmentVariableIsEmpty("TALMENO_SHOT_DIR"))
            form->findChild<QLineEdit *>(QStringLiteral("txsobl"))
                ->setText(QStringLiteral("0123456789abcdef0123456789abcdef"));
        if (QTest::qWaitForWindowExposed(form))
            saveShot(form, "support-form.png");
        QTest::keyClick(grid, Qt::Key_Escape);
    });
    about.activateWindow();
    QTest::keyClick(&about, Qt::Key_Return);
    EXPECT_TRUE(support.seen);
    EXPECT_TRUE(aboutVisible);
    EXPECT_TRUE(about.isVisible());
    // Closing the support form returns to the About form: it has the keys again.
    EXPECT_TRUE(waitUntil([&] { return about.isActiveWindow(); }));
}
