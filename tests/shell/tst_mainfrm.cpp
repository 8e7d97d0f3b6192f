/*
 * Drives the tray form mainfrm through MainFormHooks, whose lambdas only count program ends or
 * record feed calls and the about form, so each test sees which work a load, timer tick, tray
 * activation or menu entry sets off. Exit goes through the "texit" entry's question box, which
 * MessageBoxAnswer answers from a timer. A Yes unloads the form, hides the icon, stops the timers,
 * removes the System settings section, writes one "Program End" audit line and then ends the
 * program. Several tests choose exit from inside the load's feed waits, with the form deleting
 * itself from its unloaded signal. A session on a demo-data database and per-run settings back
 * every test.
 */
#include "shell/coolmenu.h"
#include "shell/mainfrm.h"
#include "shell/programend.h"
#include "tests/shell/shelltest.h"

#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QPointer>
#include <QSqlQuery>
#include <QTimer>

namespace {

using namespace shelltest;

class MainFormTest : public ::testing::Test
{
protected:
    // Once per suite, so the System section that writeSystemSection writes and a Yes answer
    // removes lives only in this run's folder.
    static void SetUpTestSuite() { useTemporarySettings(); }
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        signIn(db);
        // endProgram only counts, so a Yes answer leaves the test program running. One test clears
        // it to exercise the program's own end.
        hooks.endProgram = [this] {
            ++programEnds;
        };
        // Each feed hook appends its name to calls, and tests compare the whole list, order
        // included.
        hooks.fetchWeather = [this] {
            calls << "weather";
        };
        hooks.fetchNews = [this] {
            calls << "news";
        };
        hooks.fetchBackground = [this](const QString &name) {
            calls << "background " + name;
        };
        hooks.showAbout = [this] {
            calls << "about";
        };
    }
    void TearDown() override { closeSessionConnections(); }

    TestDatabase db {QStringLiteral("mainfrm"), TestDatabase::WithDemoData};
    MainFormHooks hooks;
    QStringList calls;
    int programEnds = 0;
};

QTimer *timerOf(const mainfrm &form, const char *name)
{
    // Looks a timer up by object name, such as "Clima". The result is nullptr when the form has no
    // such child.
    return form.findChild<QTimer *>(QString::fromLatin1(name));
}

// Waits as a SOAP call waits for its answer, and meanwhile the user chooses
// "Salida del Sistema" and answers Yes. The wait ends once form is gone.
void chooseExitWhileWaiting(const QPointer<mainfrm> &form)
{
    MessageBoxAnswer answer;
    // The answer is armed before exit is chosen, since the question opens inside the triggered
    // action.
    answer.answerWith(QMessageBox::Yes);
    QEventLoop wait;
    QObject::connect(form, &QObject::destroyed, &wait, &QEventLoop::quit);
    // Queued with delay 0, so the exit runs inside wait.exec(), the nested loop that stands for a
    // SOAP call's wait. With form as context, nothing runs if the form is already gone.
    QTimer::singleShot(0, form, [form] { form->entry(QStringLiteral("texit"))->trigger(); });
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &wait, &QEventLoop::quit);
    // After 10 s the wait ends even if the form is never destroyed, so a failed exit cannot hang
    // the test.
    guard.start(10000);
    wait.exec();
}

} // namespace

TEST_F(MainFormTest, TrayTipIsCutTo63Characters)
{
    struct Case
    {
        const char *nomcia;
        const char *tip;
    };
    // The tip is a 16-character prefix of name and version plus nomcia. An empty nomcia leaves
    // just the prefix. In the third case only 47 characters of the name fit: 16 + 47 = 63, and the
    // accented é counts as one.
    const Case cases[] = {
        {"Comercial Andina S.A.", "Talmeno 7.6.5 - Comercial Andina S.A."},
        {"", "Talmeno 7.6.5 - "},
        {"Distribuidora de Productos Farmacéuticos del Litoral Ecuatoriano C.A.",
         "Talmeno 7.6.5 - Distribuidora de Productos Farmacéuticos del Li"},
    };
    for (const Case &c : cases) {
        SysInfo.nomcia = QString::fromUtf8(c.nomcia);
        mainfrm form(hooks);
        form.load();
        EXPECT_EQ(form.trayIcon()->toolTip(), QString::fromUtf8(c.tip)) << c.nomcia;
        EXPECT_LE(form.trayIcon()->toolTip().size(), 63);
    }
}

TEST_F(MainFormTest, LoadRunsTheFeedsOnceAndAsksForAMissingBackground)
{
    struct Case
    {
        const char *name;
        const char *backgnd;
        bool rowExists;
        QStringList calls;
    };
    const Case cases[] = {
        {"picture present", "fondo01", true, {"weather", "news"}},
        {"picture missing", "fondo01", false, {"weather", "news", "background fondo01"}},
        {"empty name", "", false, {"weather", "news", "background "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The backgnd table is emptied for each case, so only rowExists decides whether the
        // picture is present.
        db.exec(QStringLiteral("delete from backgnd"));
        if (c.rowExists)
            db.exec(QStringLiteral("insert into backgnd (nombre) values (?)"),
                    {QString::fromLatin1(c.backgnd)});
        AppParams.backgnd = QString::fromLatin1(c.backgnd);
        calls.clear();
        mainfrm form(hooks);
        // Filled beforehand to show that load empties the reply buffer.
        form.ReplyBuffer = QStringLiteral("250 old");
        form.load();
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(form.ReplyBuffer.isEmpty());
    }
}

TEST_F(MainFormTest, TimersTickFromLoadToUnloadIntoTheirOwnWork)
{
    struct Case
    {
        const char *timer;
        int interval;
        std::function<void()> MainFormHooks::*hook;
    };
    // Each case pairs a timer's object name and its expected interval in ms with the hook its tick
    // must call.
    const Case cases[] = {{"Notificaciones", 12000, &MainFormHooks::notificacionesTick},
                          {"XMLEdoc", 6000, &MainFormHooks::xmlEdocTick},
                          {"Clima", 60000, &MainFormHooks::climaTick},
                          {"RSS", 60000, &MainFormHooks::rssTick}};
    QStringList ticks;
    for (const Case &c : cases)
        hooks.*(c.hook) = [&ticks, &c] {
            ticks << QString::fromLatin1(c.timer);
        };
    mainfrm form(hooks);
    for (const Case &c : cases) {
        ASSERT_NE(timerOf(form, c.timer), nullptr) << c.timer;
        // Timers exist from construction but start only with load.
        EXPECT_FALSE(timerOf(form, c.timer)->isActive()) << c.timer;
    }
    form.load();
    for (const Case &c : cases) {
        QTimer *timer = timerOf(form, c.timer);
        EXPECT_TRUE(timer->isActive()) << c.timer;
        EXPECT_EQ(timer->interval(), c.interval) << c.timer;
        // Hurry the timer up to see where its tick goes.
        ticks.clear();
        // An interval of 1 ms makes the next tick come at once, so the test need not wait up to 60
        // s.
        timer->setInterval(1);
        EXPECT_TRUE(waitUntil([&] { return !ticks.isEmpty(); }, 2000)) << c.timer;
        timer->stop();
        EXPECT_EQ(ticks.value(0), QString::fromLatin1(c.timer));
        // Restarted with its real interval, so the unload check below finds it active and can show
        // that unload stops it.
        timer->start(c.interval);
    }
    // The ticks went to the hooks, so the form's own weatherTicks and newsTicks counters stay at
    // zero.
    EXPECT_EQ(form.weatherTicks, 0);
    EXPECT_EQ(form.newsTicks, 0);
    form.unload();
    for (const Case &c : cases)
        EXPECT_FALSE(timerOf(form, c.timer)->isActive()) << c.timer;
}

TEST_F(MainFormTest, OnlyAButtonPressOnTheIconOpensTheMenu)
{
    mainfrm form(hooks);
    form.load();
    struct Case
    {
        QSystemTrayIcon::ActivationReason reason;
        bool opens;
    };
    const Case reasons[] = {{QSystemTrayIcon::Trigger, true},
                            {QSystemTrayIcon::Context, true},
                            {QSystemTrayIcon::DoubleClick, false},
                            {QSystemTrayIcon::MiddleClick, false}};
    for (const Case &c : reasons) {
        emit form.trayIcon()->activated(c.reason);
        EXPECT_EQ(form.systray()->isVisible(), c.opens) << int(c.reason);
        // Hidden after each reason, so every case starts with the menu closed.
        form.systray()->hide();
    }
    // The window messages: move, button up and double click open nothing.
    for (int message : {512, 514, 515, 517, 519}) {
        form.trayCallback(message);
        EXPECT_FALSE(form.systray()->isVisible()) << message;
    }
    // Only these two messages open the menu, and the cursor is placed before each call.
    for (int message : {513, 516}) {
        QCursor::setPos(200, 150);
        form.trayCallback(message);
        EXPECT_TRUE(form.systray()->isVisible()) << message;
        form.systray()->hide();
    }
}

TEST_F(MainFormTest, HelpDoesNothingAndAboutCallsItsForm)
{
    mainfrm form(hooks);
    form.load();
    calls.clear();
    const QStringList auditBefore = db.auditTexts();
    // Help calls no hook, opens no modal box and adds no audit text. processEvents lets any queued
    // work show itself first.
    form.entry("thelp")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(db.auditTexts(), auditBefore);
    form.entry("tabo")->trigger();
    EXPECT_EQ(calls, QStringList {"about"});
    EXPECT_TRUE(form.isLoaded());
    EXPECT_TRUE(form.trayIcon()->isVisible());
}

TEST_F(MainFormTest, ExitAnsweredNoChangesNothing)
{
    mainfrm form(hooks);
    form.load();
    // Written first, so that after a No the section is still there.
    writeSystemSection();
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::No);
    // Blocks inside the question's own event loop until the answer timer clicks No.
    form.entry("texit")->trigger();
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(answer.title, QStringLiteral("Mensaje del Sistema"));
    EXPECT_EQ(answer.text, QStringLiteral("Esta seguro?"));
    EXPECT_EQ(answer.icon, QMessageBox::Question);
    EXPECT_TRUE(form.isLoaded());
    EXPECT_TRUE(form.trayIcon()->isVisible());
    EXPECT_TRUE(systemSectionExists());
    EXPECT_TRUE(timerOf(form, "Notificaciones")->isActive());
    EXPECT_FALSE(db.auditTexts().contains(QStringLiteral("Program End")));
    QCoreApplication::processEvents();
    EXPECT_EQ(programEnds, 0);
}

TEST_F(MainFormTest, ExitAnsweredYesEndsTheProgram)
{
    mainfrm form(hooks);
    form.load();
    writeSystemSection();
    bool unloaded = false;
    // A lambda with no context object. It is enough here because the form outlives the connection.
    QObject::connect(&form, &mainfrm::unloaded, [&] { unloaded = true; });
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Yes);
    form.entry("texit")->trigger();
    EXPECT_TRUE(answer.seen);
    EXPECT_TRUE(unloaded);
    EXPECT_FALSE(form.isLoaded());
    EXPECT_FALSE(form.trayIcon()->isVisible());
    EXPECT_FALSE(systemSectionExists());
    EXPECT_FALSE(timerOf(form, "Notificaciones")->isActive());
    // Exactly one "Program End" line, so the exit is audited once.
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Program End")).size(), 1);
    EXPECT_EQ(programEnds, 1);
}

TEST_F(MainFormTest, ExitChosenAgainWhileItsQuestionIsOpenAsksOnce)
{
    mainfrm form(hooks);
    form.load();
    const auto openQuestions = [] {
        int open = 0;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (const QWidget *w : windows)
            open += qobject_cast<const QMessageBox *>(w) && w->isVisible() ? 1 : 0;
        return open;
    };
    // A panel's double activation: the second choice comes while the first
    // question waits for its answer. Once both had their chance, every open
    // question is answered No.
    int most = 0;
    bool secondChosen = false;
    int ticksAfter = 0;
    QTimer again;
    again.setSingleShot(true);
    // The second choice of exit, fired once 20 ms after the first question is seen open.
    QObject::connect(&again, &QTimer::timeout, [&] {
        secondChosen = true;
        form.entry("texit")->trigger();
    });
    QTimer watch;
    // Polls every 20 ms. After the second choice it waits more than five ticks, about 100 ms, so
    // any second question has time to appear before the open one is answered No.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int open = openQuestions();
        most = std::max(most, open);
        if (open == 0)
            return;
        if (!secondChosen && !again.isActive())
            again.start(20);
        if (secondChosen && ++ticksAfter > 5) {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->button(QMessageBox::No)->click();
        }
    });
    watch.start(20);
    // Blocks until the watch clicks No. A most of 1 afterwards proves the second choice opened no
    // second question.
    form.entry("texit")->trigger();
    watch.stop();
    EXPECT_TRUE(secondChosen);
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(form.isLoaded());
    EXPECT_EQ(programEnds, 0);

    // Answered, the question may come again.
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Yes);
    form.entry("texit")->trigger();
    EXPECT_TRUE(answer.seen);
    EXPECT_FALSE(form.isLoaded());
    EXPECT_EQ(programEnds, 1);
}

TEST_F(MainFormTest, AnOpenPopupKeepsTheProgramUntilItCloses)
{
    mainfrm form(hooks);
    form.load();
    // A visible frameless tool window holds back the program's end while it stays open.
    QWidget popup; // stands for a notification still on screen
    popup.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popup.show();
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Yes);
    // exitProgram asks the same question that the menu entry asks, and the armed answer is Yes.
    form.exitProgram();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.isLoaded());
    // The form is unloaded, but endProgram waits for the popup to close.
    EXPECT_EQ(programEnds, 0);
    popup.close();
    EXPECT_TRUE(waitUntil([&] { return programEnds > 0; }, 2000));
    EXPECT_EQ(programEnds, 1);
}

TEST_F(MainFormTest, ExitChosenWhileTheLoadWaitsOnTheWebServiceEndsTheLoad)
{
    // The feeds of the load wait on the web service in an event loop while
    // the tray icon is already up; the program takes an unloaded form down.
    struct Case
    {
        const char *waitingIn;
        QStringList calls;
    };
    const Case cases[] = {
        {"weather", {"weather"}},
        {"news", {"weather", "news"}},
        {"background fondo01", {"weather", "news", "background fondo01"}},
    };
    // No background rows, so the load reaches fetchBackground and the third case can wait there.
    db.exec(QStringLiteral("delete from backgnd"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.waitingIn);
        calls.clear();
        programEnds = 0;
        QPointer<mainfrm> form;
        // Records the call, and when it is the case's waiting point, chooses exit inside a nested
        // wait. The feeds after it must then never run.
        const auto step = [&](const QString &call) {
            calls << call;
            if (call == QLatin1String(c.waitingIn))
                chooseExitWhileWaiting(form);
        };
        MainFormHooks waiting = hooks;
        waiting.fetchWeather = [&] {
            step(QStringLiteral("weather"));
        };
        waiting.fetchNews = [&] {
            step(QStringLiteral("news"));
        };
        waiting.fetchBackground = [&](const QString &name) {
            step("background " + name);
        };
        // Allocated on the heap and deleted from unloaded, so the destroyed signal ends the nested
        // wait and the QPointer turns null.
        form = new mainfrm(waiting);
        QObject::connect(form, &mainfrm::unloaded, form, &QObject::deleteLater);
        form->load();
        // load returned into a form that had already been deleted, and the calls list stops at the
        // waiting feed.
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(programEnds, 1);
        // Deletes the form only if it somehow survived. Deleting a null pointer does nothing.
        delete form.data();
    }
}

TEST_F(MainFormTest, ExitChosenBeforeTheMainLoopRunsStillEndsTheProgram)
{
    // The load runs before the program's main loop does; the program's own
    // end (no hook of the test) must still stop that loop.
    hooks.endProgram = {};
    QPointer<mainfrm> form;
    hooks.fetchWeather = [&form] {
        chooseExitWhileWaiting(form);
    };
    form = new mainfrm(hooks);
    QObject::connect(form, &mainfrm::unloaded, form, &QObject::deleteLater);
    form->load();
    ASSERT_TRUE(form.isNull());
    QTimer guard;
    // After 10 s the loop exits with 1, so a program that never ends fails the test instead of
    // hanging it.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    // A return of 0 shows the end chosen during the load stopped the loop the program ran
    // afterwards.
    EXPECT_EQ(runUntilProgramEnds(), 0);
}

TEST_F(MainFormTest, ExitWithoutDatabaseStillRemovesTheIconAndEnds)
{
    mainfrm form(hooks);
    form.load();
    // Without usrlog the exit's audit write cannot succeed, yet the icon must still go and the
    // program end.
    db.exec(QStringLiteral("drop table usrlog"));
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Yes);
    form.exitProgram();
    EXPECT_FALSE(form.isLoaded());
    EXPECT_FALSE(form.trayIcon()->isVisible());
    EXPECT_EQ(programEnds, 1);
}

TEST_F(MainFormTest, MenuTextIsBlueAndTheSelectedEntryRed)
{
    mainfrm form(hooks);
    form.load();
    EXPECT_EQ(form.menuLook()->foreColor(), QColor(0, 0, 255));
    EXPECT_EQ(form.menuLook()->selectColor(), QColor(255, 0, 0));

    QMenu *menu = form.systray();
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, 2000));
    QAction *selected = form.entry("mod04");
    QAction *plain = form.entry("mod02");
    // mod04 is drawn as the selected entry. More than half of its pixels must be pure red.
    menu->setActiveAction(selected);
    QCoreApplication::processEvents();
    const QImage shot = menu->grab().toImage();
    const QRect selectedRect = menu->actionGeometry(selected);
    const QRect plainRect = menu->actionGeometry(plain);
    menu->hide();

    int red = 0;
    for (int y = selectedRect.top(); y <= selectedRect.bottom(); ++y)
        for (int x = selectedRect.left(); x <= selectedRect.right(); ++x)
            red += shot.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(red, selectedRect.width() * selectedRect.height() / 2);

    int blue = 0, otherText = 0;
    // Text pixels right of the icon column: blue and its blends with white.
    for (int y = plainRect.top(); y <= plainRect.bottom(); ++y) {
        // Skipping 30 px leaves out the icon column. The pixels counted are bluish ones and dark
        // non-blue ones, and there must be no dark ones.
        for (int x = plainRect.left() + 30; x <= plainRect.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() > 150 && c.red() < 100 && c.green() < 100)
                ++blue;
            else if (c.red() < 100 && c.green() < 100 && c.blue() < 100)
                ++otherText; // dark pixels: text in the system colour
        }
    }
    EXPECT_GT(blue, 20);
    EXPECT_EQ(otherText, 0);
}

TEST_F(MainFormTest, PicturesFollowCaptionsChangedAfterLoad)
{
    mainfrm form(hooks);
    form.load();
    QAction *entry = form.entry("mod02");
    const QImage before = entry->icon().pixmap(16, 16).toImage();
    // After load, mod02's icon is pictures()[1].
    EXPECT_EQ(before, form.pictures().at(1).toImage().convertToFormat(before.format()));
    entry->setText(QStringLiteral("Caja y Bancos"));
    QAction *help = form.entry("thelp");
    help->setText(QStringLiteral("Sin imagen"));
    // Captions changed after load take effect when the menu opens. "Caja y Bancos" takes
    // pictures()[4], and an unknown caption leaves the entry without an icon.
    form.systray()->popup(QPoint(10, 10));
    const QImage after = entry->icon().pixmap(16, 16).toImage();
    form.systray()->hide();
    EXPECT_EQ(after, form.pictures().at(4).toImage().convertToFormat(after.format()));
    EXPECT_TRUE(help->icon().isNull());
}
