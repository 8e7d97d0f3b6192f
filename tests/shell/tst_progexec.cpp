/*
 * Tests how modules are launched, both from the main form's menu entries and through direct
 * progexec calls. Each test gets a temporary application folder whose path holds a blank, a user
 * MORTE signed in to company 01, and service settings aimed at this suite's SOAP peer channel.
 * installModule copies the fake module into that folder, and moduleArguments reads the ".args"
 * file the started module writes beside itself. The tests check several things: the updater hook
 * runs before the start while the wait form shows, the argument passed, the audit rows and error
 * reports, and that refused or invalid codes start nothing.
 */
#include "base/loadsysinfo.h"
#include "base/textcodec.h"
#include "core/forms/frmwait.h"
#include "shell/mainfrm.h"
#include "shell/progexec.h"
#include "tests/shell/shelltest.h"
#include "tests/support/logcapture.h"
#include "tests/support/soappeer.h"

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

namespace {

using namespace shelltest;

// One channel serves soapPeerUrl, clearSoapRequests and waitForSoapRequests, so the error reports
// awaited later are the ones sent to the URL set in SetUp.
const QString kChannel = QStringLiteral("progexec");

class LauncherTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useTemporarySettings(); }
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        ASSERT_TRUE(appDir.isValid());
        ASSERT_TRUE(QDir().mkpath(appPath()));
        signIn(db, QStringLiteral("MORTE"), QStringLiteral("01"));
        SysInfo.AppPath = appPath() + u'/';
        SysInfo.install.serviceUrl = soapPeerUrl(kChannel);
        SysInfo.install.serviceNamespace = QString::fromLatin1(kSoapPeerNamespace);
        SysInfo.install.actionPrefix = QString::fromLatin1(kSoapPeerActionPrefix);
        SysInfo.install.timeoutSeconds = 5;
        // Clears requests left by earlier tests, so the count of one "talerror" report in
        // MissingExecutableIsReportedEverywhere counts only this test's requests.
        clearSoapRequests(kChannel);
    }
    void TearDown() override
    {
        // Several updaters capture a test body's locals by reference; resetting the hook keeps a
        // later launch from calling a lambda whose locals are gone.
        setModuleUpdater({});
        closeSessionConnections();
    }

    // The application folder; its path holds a blank.
    QString appPath() const { return appDir.filePath(QStringLiteral("Talmeno app")); }

    void installModule(const QString &fileName) const
    {
        const QString target = QDir(appPath()).filePath(fileName);
        // QFile::copy does not overwrite an existing file, so any earlier copy is removed first;
        // the refused-entries loop and the updater in UpdateRunsBeforeTheStart both install
        // repeatedly.
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKEMODULE_PATH), target));
    }

    // What the started module wrote, or an empty list after a few seconds.
    QStringList moduleArguments(const QString &fileName) const
    {
        const QString path = QDir(appPath()).filePath(fileName + QStringLiteral(".args"));
        // The wait's result is ignored: if the file never comes, opening fails and an empty list
        // is returned, so the caller's size check fails instead of the test hanging.
        waitUntil([&] { return QFile::exists(path); }, 10000);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        // SkipEmptyParts drops the empty piece after the final newline, so one argument written as
        // "x\n" gives a list of size 1.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Looks for any visible top-level frmwait. It is called inside an updater to see the wait form
    // during the update, and after a launch to see that the form is gone.
    static bool waitFormShown()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (const QWidget *w : windows) {
            if (qobject_cast<const frmwait *>(w) && w->isVisible())
                return true;
        }
        return false;
    }

    QTemporaryDir appDir;
    TestDatabase db {QStringLiteral("progexec"), TestDatabase::WithDemoData};
};

} // namespace

TEST_F(LauncherTest, MenuEntryStartsTheModuleWithUserAndCompany)
{
    installModule(QStringLiteral("Module04.exe"));
    QStringList seen;
    bool waitShownDuringUpdate = false;
    setModuleUpdater([&](const QString &code) {
        seen << code;
        // The updater runs inside trigger(), so this check catches the wait form while the update
        // is under way.
        waitShownDuringUpdate = waitFormShown();
        return true;
    });
    mainfrm form;
    form.load();
    form.entry(QStringLiteral("mod04"))->trigger();

    // Entry "mod04" makes exactly one update call, and that call carries the code "04".
    EXPECT_EQ(seen, QStringList {"04"});
    EXPECT_TRUE(waitShownDuringUpdate);
    EXPECT_FALSE(waitFormShown());
    const QStringList arguments = moduleArguments(QStringLiteral("Module04.exe"));
    ASSERT_EQ(arguments.size(), 1);
    bool ok = false;
    // The single argument decodes to the user name followed by the company code, "MORTE" + "01".
    EXPECT_EQ(DecodeText(arguments.first(), &ok), QStringLiteral("MORTE01"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Module")), QStringList {"Run Module 04"});
    // The launch leaves no override cursor set.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(LauncherTest, AnEntryTheUserMayNotSeeStartsNothingWhateverChoosesIt)
{
    // MORTE has rights to modules 01 to 05 of company 01 only. An entry can
    // be chosen without the menu (the exported menu, the accessibility
    // interface): the launcher refuses it all the same, with a log line only.
    mainfrm form;
    form.load();
    // MORTE has rights to module 03, so hiding its entry makes the refusal rest on the entry no
    // longer being shown.
    form.entry(QStringLiteral("mod03"))->setVisible(false); // shown no more
    const QStringList auditBefore = db.auditTexts();
    const QStringList refused = {"mod00", "mod07", "mod18", "mod03"};
    for (const QString &name : refused) {
        SCOPED_TRACE(name.toStdString());
        // The program name comes from the entry's last two characters, for example "mod18" gives
        // "Module18.exe".
        const QString program = QStringLiteral("Module") + name.right(2) + QStringLiteral(".exe");
        installModule(program);
        bool updated = false;
        // The assignment sets the flag and also returns true as the update result.
        setModuleUpdater([&](const QString &) { return updated = true; });
        LogCapture log("talmeno.shell");
        form.entry(name)->trigger();
        EXPECT_FALSE(updated);
        EXPECT_FALSE(waitFormShown());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(log.text().contains(QStringLiteral("refused"))) << log.text().toStdString();
        EXPECT_FALSE(QFile::exists(QDir(appPath()).filePath(program + QStringLiteral(".args"))));
    }
    // None of the four refusals added an audit row.
    EXPECT_EQ(db.auditTexts(), auditBefore);
}

TEST_F(LauncherTest, ARelativeAppPathFromTheInstallationFileStartsTheModule)
{
    installModule(QStringLiteral("Module07.exe"));
    // The installation file sits beside the application folder and names it relatively.
    const QString install = db.writeInstallFile(
        appDir.path(), {{QStringLiteral("Installation/AppPath"), QStringLiteral("Talmeno app")}});
    // The variable points LoadSysInfo at the installation file, and it is unset right after so
    // later tests do not read it.
    qputenv("TALMENO_INSTALL", QFile::encodeName(install));
    SysInfoRecord loaded;
    ErrInfoRecord err;
    LoadSysInfo(QStringLiteral("7.0.1"), QStringLiteral("00"), loaded, err);
    qunsetenv("TALMENO_INSTALL");
    ASSERT_EQ(err.ErrNum, 0) << qPrintable(err.ErrDesc);
    SysInfo.AppPath = loaded.AppPath;

    // Started from the installation file's folder, where the relative name would resolve.
    const QString before = QDir::currentPath();
    // The working directory is restored before the first ASSERT below, so a failing assertion
    // cannot leave it changed.
    ASSERT_TRUE(QDir::setCurrent(appDir.path()));
    MessageBoxAnswer answer; // "Modulo no accesible" should the start fail
    answer.answerWith(QMessageBox::Ok);
    const bool started = progexec(QStringLiteral("07"));
    QDir::setCurrent(before);
    EXPECT_TRUE(started);
    // No message box was shown, so the start raised no error dialog.
    EXPECT_FALSE(answer.seen);
    const QStringList arguments = moduleArguments(QStringLiteral("Module07.exe"));
    ASSERT_EQ(arguments.size(), 1);
    EXPECT_EQ(DecodeText(arguments.first()), QStringLiteral("MORTE01"));
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Module")), QStringList {"Run Module 07"});
}

TEST_F(LauncherTest, ExecutableNameIsFoundWithoutRegardToCase)
{
    // The file has a lower-case name and an upper-case extension, yet code "03" still finds it.
    installModule(QStringLiteral("module03.EXE"));
    EXPECT_TRUE(progexec(QStringLiteral("03")));
    EXPECT_EQ(moduleArguments(QStringLiteral("module03.EXE")).size(), 1);
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Module")), QStringList {"Run Module 03"});
}

TEST_F(LauncherTest, MissingExecutableIsReportedEverywhere)
{
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Ok);
    // Nothing is installed for 07 in this test, so the start fails.
    EXPECT_FALSE(progexec(QStringLiteral("07")));

    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(answer.text, QStringLiteral("Modulo no accesible"));
    EXPECT_EQ(answer.title, QStringLiteral("Mensaje del Sistema"));
    EXPECT_EQ(answer.icon, QMessageBox::Critical);
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Module")),
              QStringList {"Failed run Module 07"});
    // The global ErrInfo keeps the module and parameter; the same values go out as a "talerror"
    // SOAP request, awaited for up to 5000 ms.
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("progexec"));
    EXPECT_EQ(ErrInfo.ErrPar, QStringLiteral("07"));
    EXPECT_FALSE(waitFormShown());

    const QList<QJsonObject> reports =
        waitForSoapRequests(QStringLiteral("talerror"), 1, 5000, kChannel);
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject values = reports.first().value(QStringLiteral("values")).toObject();
    EXPECT_EQ(values.value(QStringLiteral("ErrMod")).toString(), QStringLiteral("progexec"));
    EXPECT_EQ(values.value(QStringLiteral("ErrPar")).toString(), QStringLiteral("07"));
}

TEST_F(LauncherTest, FailedUpdateStillStartsTheOldModuleButCountsAsFailure)
{
    installModule(QStringLiteral("Module05.exe"));
    // The update reports failure: the module already installed still starts, but progexec returns
    // false, shows the message and audits a failed run.
    setModuleUpdater([](const QString &) { return false; });
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Ok);
    EXPECT_FALSE(progexec(QStringLiteral("05")));
    EXPECT_EQ(moduleArguments(QStringLiteral("Module05.exe")).size(), 1);
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Module")),
              QStringList {"Failed run Module 05"});
    EXPECT_EQ(ErrInfo.ErrPar, QStringLiteral("05"));
}

TEST_F(LauncherTest, UpdateRunsBeforeTheStart)
{
    // The update brings the executable that is then started.
    setModuleUpdater([this](const QString &code) {
        // Nothing is installed beforehand, so the start succeeds only if the update ran first;
        // code "12" gives "Module12.exe".
        installModule(QStringLiteral("Module") + code + QStringLiteral(".exe"));
        return true;
    });
    EXPECT_TRUE(progexec(QStringLiteral("12")));
    EXPECT_EQ(moduleArguments(QStringLiteral("Module12.exe")).size(), 1);
}

TEST_F(LauncherTest, CodesThatAreNoModuleStartNothing)
{
    installModule(QStringLiteral("Module07.exe"));
    // The codes are "19", the one-digit "7", "../" and empty. Each one must raise a message box,
    // and the installed Module07.exe must never start.
    for (const char *code : {"19", "7", "../", ""}) {
        MessageBoxAnswer answer;
        answer.answerWith(QMessageBox::Ok);
        EXPECT_FALSE(progexec(QString::fromLatin1(code))) << code;
        EXPECT_TRUE(answer.seen) << code;
    }
    EXPECT_FALSE(QFile::exists(QDir(appPath()).filePath(QStringLiteral("Module07.exe.args"))));
}

TEST_F(LauncherTest, ExitChosenWhileAModuleUpdatesKeepsTheFormUntilTheStartIsOver)
{
    // The module is chosen with the mouse on the open menu, so the menu's
    // own handling of the click lasts as long as the start; during the
    // update the user ends the program. The program takes the form (menu
    // and all) down when it signals unloaded: not before the start is over.
    int programEnds = 0;
    MainFormHooks hooks;
    hooks.endProgram = [&programEnds] {
        ++programEnds;
    };
    // A QPointer lets form.isNull() show whether the deleteLater connected to unloaded has run.
    QPointer<mainfrm> form = new mainfrm(hooks);
    QObject::connect(form, &mainfrm::unloaded, form, &QObject::deleteLater);
    int unloadedSignals = 0;
    QObject::connect(form, &mainfrm::unloaded, [&unloadedSignals] { ++unloadedSignals; });
    form->load();
    QMenu *menu = form->systray();
    QAction *module = form->entry(QStringLiteral("mod05"));
    ASSERT_TRUE(module->isVisible());
    installModule(QStringLiteral("Module05.exe"));
    bool formDuringStart = false;
    int unloadedDuringStart = -1;
    setModuleUpdater([&](const QString &) {
        // The download waits in an event loop, where the user ends the
        // program; what that left pending runs before the download ends.
        QEventLoop download;
        // Runs inside download.exec(). It confirms the exit with Yes, then queues the loop's quit
        // so that whatever the exit posted runs before the download ends.
        QTimer::singleShot(0, form, [&] {
            MessageBoxAnswer answer;
            answer.answerWith(QMessageBox::Yes);
            form->entry(QStringLiteral("texit"))->trigger();
            QMetaObject::invokeMethod(&download, &QEventLoop::quit, Qt::QueuedConnection);
        });
        download.exec();
        // Recorded while the start is still in progress: the form must still exist, and unloaded
        // must not yet have been emitted.
        formDuringStart = !form.isNull();
        unloadedDuringStart = unloadedSignals;
        return true;
    });
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, 2000));
    // Clicking the action's centre in the open menu makes the whole start run inside the menu's
    // own click handling.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(module).center());

    EXPECT_TRUE(formDuringStart);
    EXPECT_EQ(moduleArguments(QStringLiteral("Module05.exe")).size(), 1);
    EXPECT_EQ(unloadedDuringStart, 0);
    EXPECT_EQ(unloadedSignals, 1); // once the start is over
    // "Program End" comes first because the exit was audited during the update, before the run
    // itself was logged.
    EXPECT_EQ(db.auditTexts().filter(QRegularExpression(QStringLiteral("Program End|Module"))),
              QStringList({"Program End", "Run Module 05"}));
    // The program ends once the wait form is gone.
    EXPECT_TRUE(waitUntil([&] { return programEnds > 0; }, 5000));
    EXPECT_EQ(programEnds, 1);
    // If deleteLater has already run, data() is null and the delete does nothing.
    delete form.data();
}
