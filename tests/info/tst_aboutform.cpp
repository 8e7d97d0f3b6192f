/*
 * Tests the About form (TalInfo): its version line, the banner that scrolls on Timer1, opening the
 * support form (sopinfo) above it, the ways to close it, and switching language. Each test runs in
 * an InfoFixture session. Modal forms block their caller until they close, so OnModal acts on them
 * from a timer inside their own event loop, and the caller's expectations read what that callback
 * recorded. The banner is stepped directly with bannerTick and read with bannerLeft, in twips, so
 * pass lengths can be counted exactly without waiting on the timer.
 */
#include "base/translate.h"
#include "core/forms/twips.h"
#include "info/aboutinfo.h"
#include "info/sopinfo.h"
#include "info/talinfo.h"
#include "talmeno_version.h"
#include "tests/info/infotest.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using namespace infotest;

class AboutFormTest : public InfoFixture
{
};

// Returns null if the form has no child named img; callers assert on it before use.
QLabel *banner(const TalInfo &form)
{
    return form.findChild<QLabel *>(QStringLiteral("img"));
}

// Ticks until the banner jumps right, i.e. comes back; the number of ticks it took.
int ticksToNextRestart(TalInfo &form)
{
    // Each tick moves the banner left, so a larger bannerLeft than before means a restart. After
    // 99999 ticks it gives -1, so a banner that never restarts fails the equality checks instead
    // of looping forever.
    for (int ticks = 1; ticks < 100000; ++ticks) {
        const int before = form.bannerLeft();
        form.bannerTick();
        if (form.bannerLeft() > before)
            return ticks;
    }
    return -1;
}

} // namespace

TEST(AboutVersionLine, NumbersAreJoinedWithoutPadding)
{
    struct Case
    {
        int major, minor, revision;
        const char *line;
    };
    // Numbers are joined as plain decimals with no zero padding: minor 10 gives "7.10.0" and
    // revision 105 stays "105".
    const Case cases[] = {
        {7, 6, 5, "Talmeno - Main Program - Version 7.6.5"},
        {7, 10, 0, "Talmeno - Main Program - Version 7.10.0"},
        {12, 0, 105, "Talmeno - Main Program - Version 12.0.105"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(aboutVersionLine(QStringLiteral("Talmeno - Main Program"), c.major, c.minor,
                                   c.revision),
                  QString::fromLatin1(c.line));
    }
}

TEST_F(AboutFormTest, ShowsTheVersionLineOfThisBuild)
{
    TalInfo form;
    const auto *line = form.findChild<QLabel *>(QStringLiteral("lbmodinf"));
    ASSERT_NE(line, nullptr);
    // The build's one version definition is 7.6.5 with the description below.
    EXPECT_EQ(line->text(),
              QStringLiteral("Talmeno - Main Program - Version %1.%2.%3")
                  .arg(talmeno::version::major)
                  .arg(talmeno::version::minor)
                  .arg(talmeno::version::revision));
    // The second check pins the literal text, so changing the build's version numbers also means
    // updating this expectation.
    EXPECT_EQ(line->text(), QStringLiteral("Talmeno - Main Program - Version 7.6.5"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Acerca de Talmeno..."));
}

TEST_F(AboutFormTest, BannerRestartsAt1410AfterItsFirstPass)
{
    TalInfo form;
    QLabel *img = banner(form);
    ASSERT_NE(img, nullptr);
    // bannerLeft is in twips and the label's x() is in pixels; comparing through twipsToPixels
    // ties the shown position to the logical one.
    EXPECT_EQ(form.bannerLeft(), 3495);
    EXPECT_EQ(img->x(), twipsToPixels(3495));

    // 20 twips a tick: from 3495 it passes -12000 on tick 775 (at -12005).
    EXPECT_EQ(ticksToNextRestart(form), 775);
    EXPECT_EQ(form.bannerLeft(), 1410);
    EXPECT_EQ(img->x(), twipsToPixels(1410));

    // Every later pass starts from 1410 and takes 671 ticks.
    for (int pass = 0; pass < 2; ++pass) {
        // Worked: from 1410, 670 ticks of 20 twips reach -11990, not yet past -12000; tick 671
        // reaches -12010 and restarts.
        EXPECT_EQ(ticksToNextRestart(form), 671);
        EXPECT_EQ(form.bannerLeft(), 1410);
    }

    // A new opening starts at the first position again.
    TalInfo again;
    // The restart position belongs to each form: a new TalInfo starts at 3495, not at 1410.
    EXPECT_EQ(again.bannerLeft(), 3495);
}

TEST_F(AboutFormTest, BannerMovesOnItsOwnEvery25Ms)
{
    TalInfo form;
    auto *timer = form.findChild<QTimer *>(QStringLiteral("Timer1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 25);
    const int x = banner(form)->x();
    // This time the real 25 ms timer moves the banner: at least three 20-twip steps from 3495.
    // waitUntil returns false if that does not happen in its default time.
    EXPECT_TRUE(waitUntil([&] { return form.bannerLeft() <= 3495 - 3 * 20; }));
    EXPECT_LT(banner(form)->x(), x);
}

TEST_F(AboutFormTest, EnterOpensSupportAboveTheAboutFormWhichStaysOpen)
{
    TalInfo form;
    form.show();
    // The key goes to the form first, whichever control has the focus.
    auto *accept = form.findChild<QPushButton *>(QStringLiteral("opc1"));
    ASSERT_NE(accept, nullptr);
    // Focus is put on Accept on purpose: Return must open support, not click the focused button
    // and close the form.
    accept->setFocus();

    bool aboutOpenBeneath = false;
    QString supportTitle;
    // Runs inside the support form's modal loop. It records whether the About form is still
    // visible and is the dialog's parent, then closes the dialog so the key press below can
    // return.
    OnModal<sopinfo> support([&](sopinfo *dialog) {
        aboutOpenBeneath = form.isVisible() && dialog->parentWidget() == &form;
        supportTitle = dialog->windowTitle();
        QTest::keyClick(dialog, Qt::Key_Escape); // Esc closes the support form
    });
    // keyClick returns only after the support form's modal loop has ended, so the checks below
    // read values captured inside the callback.
    QTest::keyClick(accept, Qt::Key_Return);
    EXPECT_TRUE(support.seen);
    EXPECT_TRUE(aboutOpenBeneath);
    EXPECT_EQ(supportTitle, QStringLiteral("Soporte Técnico"));
    // Back from the support form, the About form is still there.
    EXPECT_TRUE(form.isVisible());
}

TEST_F(AboutFormTest, EscAcceptAndTheCloseBoxCloseTheForm)
{
    // Each way of closing is a name for SCOPED_TRACE and an action run on the open form from
    // inside its modal loop.
    const std::pair<const char *, std::function<void(TalInfo *)>> ways[] = {
        {"Esc on a button",
         [](TalInfo *form) {
             QTest::keyClick(form->findChild<QPushButton *>(QStringLiteral("cmdinfo")),
                             Qt::Key_Escape);
         }},
        {"Aceptar",
         [](TalInfo *form) {
             form->findChild<QPushButton *>(QStringLiteral("opc1"))->click();
         }},
        {"close box",
         [](TalInfo *form) {
             form->close();
         }},
    };
    for (const auto &[name, close] : ways) {
        SCOPED_TRACE(name);
        // A fresh OnModal for each case; its destructor deletes its timer at the end of the
        // iteration, so no timer from an earlier case acts on the next form.
        OnModal<TalInfo> about([&close](TalInfo *form) { close(form); });
        TalInfo::showAbout(); // returns once the form has gone
        EXPECT_TRUE(about.seen);
        // Whichever way the form was closed, openForm reports no open form afterwards.
        EXPECT_EQ(TalInfo::openForm(), nullptr);
    }
}

TEST_F(AboutFormTest, ASecondOpeningRaisesTheOpenForm)
{
    int formsWhileOpen = 0;
    TalInfo *first = nullptr;
    TalInfo *afterSecondCall = nullptr;
    // The second showAbout is called from inside the first form's modal loop. It must return at
    // once and leave the same form open, so exactly one visible TalInfo top-level window is
    // counted.
    OnModal<TalInfo> about([&](TalInfo *form) {
        first = form;
        // The tray menu can be used again while the form is open.
        TalInfo::showAbout();
        afterSecondCall = TalInfo::openForm();
        for (QWidget *widget : QApplication::topLevelWidgets())
            formsWhileOpen += qobject_cast<TalInfo *>(widget) && widget->isVisible();
        // reject ends the first modal loop so the outer showAbout can return.
        form->reject();
    });
    TalInfo::showAbout();
    ASSERT_TRUE(about.seen);
    EXPECT_EQ(formsWhileOpen, 1);
    EXPECT_EQ(afterSecondCall, first);
    EXPECT_EQ(TalInfo::openForm(), nullptr);
}

TEST_F(AboutFormTest, BothFormsSpeakTheInstallationsLanguage)
{
    // The language is loaded before the forms are built. The block scope destroys both forms, and
    // Spanish is restored before the checks, so a failing expectation does not leave English
    // loaded for later tests.
    ASSERT_TRUE(LoadLanguage(QStringLiteral("EN")));
    QString supportTitle;
    QString suiteVersion;
    QString frameTitle;
    {
        TalInfo form;
        EXPECT_EQ(form.windowTitle(), QStringLiteral("About Talmeno..."));
        EXPECT_EQ(form.findChild<QPushButton *>(QStringLiteral("cmdinfo"))->text(),
                  QStringLiteral("Support"));
        EXPECT_EQ(form.findChild<QPushButton *>(QStringLiteral("opc1"))->text(),
                  QStringLiteral("OK"));
        OnModal<sopinfo> support([&](sopinfo *dialog) {
            supportTitle = dialog->windowTitle();
            suiteVersion = dialog->findChild<QLabel *>(QStringLiteral("lbdbsis"))->text();
            frameTitle = dialog->findChild<QGroupBox *>(QStringLiteral("frmmod"))->title();
            dialog->reject();
        });
        // openSupport blocks in the support form's modal loop until the callback rejects it.
        form.openSupport();
    }
    LoadLanguage(QStringLiteral("ES"));
    EXPECT_EQ(supportTitle, QStringLiteral("Technical Support"));
    EXPECT_EQ(suiteVersion, QStringLiteral("TALMENO Database: Version 7.01.05"));
    EXPECT_EQ(frameTitle, QStringLiteral("Modules"));
}
