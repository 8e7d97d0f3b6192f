/*
 * These tests drive the start-up sequence in Main through StartupSteps callbacks, which a Recorder
 * replaces with lambdas that only log their names. The database is a TestDatabase with demo data,
 * reached through an installation file that TALMENO_INSTALL points to. Each test checks the order
 * of the steps and the outcome, which is Failed, Exit or Running. They also check the global
 * records ErrInfo, AppParams and SysInfo, the usrlog audit rows, and the error reports a SOAP test
 * peer receives. Later tests check that work deferred with finishDeferredStartup and
 * deferUntilLoginDrawn runs once, after the spare connections DbConn3 and DbConn4 open, and not
 * before the login form is shown.
 */
#include "base/connections.h"
#include "base/loadsysinfo.h"
#include "base/textcodec.h"
#include "core/auditlog.h"
#include "core/session.h"
#include "core/startup.h"
#include "tests/support/soappeer.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Start-up steps that only record that they ran.
struct Recorder
{
    // Every step appends its name here, and tests compare the whole list, so both the steps taken
    // and their order are checked.
    QStringList calls;
    // These set what showLogin and patchStep return, so a test can take the exit path or the
    // patch-failure path.
    bool loginResult = true;
    bool patchResult = true;

    // The lambdas capture this, so the Recorder must outlive the Main call that uses the steps.
    StartupSteps steps()
    {
        StartupSteps s;
        s.showWait = [this] { calls << "showWait"; };
        // Captions are logged with a "caption " prefix, so their order is checked along with the
        // steps.
        s.setWaitCaption = [this](const QString &caption) { calls << "caption " + caption; };
        s.closeWait = [this] { calls << "closeWait"; };
        s.loadLogin = [this] { calls << "loadLogin"; };
        s.selfUpdateFtp = [this] { calls << "selfUpdateFtp"; };
        s.selfUpdateDir = [this] { calls << "selfUpdateDir"; };
        s.showLogin = [this] {
            calls << "showLogin";
            return loginResult;
        };
        // On failure the step writes a description; PatchStepErrorLeavesAnAuditRow shows that this
        // text ends up after "Update DB Fin " in an audit row.
        s.patchStep = [this](QString *description) {
            calls << "patchStep";
            if (!patchResult)
                *description = QStringLiteral("Table 'x' doesn't exist");
            return patchResult;
        };
        s.loadMainForm = [this] { calls << "loadMainForm"; };
        return s;
    }
};


class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(db.isReady()); }
    void TearDown() override
    {
        closeSessionConnections();
        qunsetenv("TALMENO_INSTALL");
    }
    // Main reads the installation file from the path in TALMENO_INSTALL. The overrides replace
    // single entries, such as the database port, the user or the install mode.
    void useInstallFile(const std::map<QString, QString> &overrides = {})
    {
        qputenv("TALMENO_INSTALL", db.writeInstallFile(dir.path(), overrides).toLocal8Bit());
    }

    // TearDown closes the session connections and clears TALMENO_INSTALL, so the next test cannot
    // pick up this test's installation file.
    QTemporaryDir dir;
    // WithDemoData supplies the gblpar rows the tests read back, such as database "7.01.05" and
    // ciucli "GYE".
    TestDatabase db{QStringLiteral("startup"), TestDatabase::WithDemoData};
    Recorder recorder;
};

} // namespace

TEST_F(StartupTest, MissingInstallationFileEndsAtOnceWithoutAuditRow)
{
    // Pointing at a file that does not exist makes Main fail right after showWait. No connection
    // is made, so no audit row is written.
    qputenv("TALMENO_INSTALL", dir.filePath(QStringLiteral("absent.ini")).toLocal8Bit());
    EXPECT_EQ(Main(recorder.steps()), StartupOutcome::Failed);
    EXPECT_EQ(recorder.calls, QStringList{"showWait"});
    EXPECT_EQ(ErrInfo.ErrNum, InstallFileMissing);
    EXPECT_EQ(ErrInfo.ErrPrc, QStringLiteral("main"));
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("sysinit"));
    EXPECT_TRUE(db.auditTexts().isEmpty());
}

TEST_F(StartupTest, DatabaseDownGoesOnAndReports)
{
    // Listening on a free port and then closing it gives a local port where nothing accepts, so
    // the database connection is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    // Error reports go to the SOAP test peer under the tag "startup_dbdown". Its earlier requests
    // are cleared first, so exactly one new report can be expected.
    auto overrides = soapPeerOverrides(QStringLiteral("startup_dbdown"));
    overrides[QStringLiteral("Database/Port")] = QString::number(closedPort);
    clearSoapRequests(QStringLiteral("startup_dbdown"));
    useInstallFile(overrides);
    recorder.loginResult = false; // the login has no companies and is left
    EXPECT_EQ(Main(recorder.steps()), StartupOutcome::Exit);

    // This waits up to 5000 ms for one talerror request.
    const QList<QJsonObject> reports =
        waitForSoapRequests(QStringLiteral("talerror"), 1, 5000, QStringLiteral("startup_dbdown"));
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject values = reports.first().value(QStringLiteral("values")).toObject();
    EXPECT_EQ(values.value(QStringLiteral("ErrNum")).toString(), QStringLiteral("120"));
    EXPECT_EQ(values.value(QStringLiteral("ErrPrc")).toString(), QStringLiteral("main"));
    EXPECT_EQ(values.value(QStringLiteral("ErrMod")).toString(), QStringLiteral("sysinit"));
    EXPECT_EQ(values.value(QStringLiteral("UsrNom")).toString(), QString());

    EXPECT_EQ(ErrInfo.ErrNum, OpenConnectionsFailed);
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("sysinit"));
    // With no parameters read, ciucli falls back to "SEGU" and database stays empty.
    EXPECT_EQ(AppParams.ciucli, QStringLiteral("SEGU"));
    EXPECT_EQ(AppParams.database, QString());
    // Even with the database down, the directory self-update runs and the login form is still
    // shown.
    EXPECT_EQ(recorder.calls,
              QStringList({"showWait", "caption Conectando..", "caption Procesando..", "loadLogin",
                           "selfUpdateDir", "closeWait", "showLogin"}));
}

TEST_F(StartupTest, FullSequenceFillsTheRecords)
{
    // Setting ftpup and pathup in gblpar shows that Main copies them into AppParams.
    db.exec(QStringLiteral("update gblpar set valpar = 'ftp.demo.local' where nompar = 'ftpup'"));
    db.exec(QStringLiteral("update gblpar set valpar = '/srv/upd' where nompar = 'pathup'"));
    useInstallFile();
    EXPECT_EQ(Main(recorder.steps()), StartupOutcome::Running);
    EXPECT_EQ(recorder.calls,
              QStringList({"showWait", "caption Conectando..", "caption Procesando..", "loadLogin",
                           "selfUpdateDir", "closeWait", "showLogin", "patchStep",
                           "loadMainForm"}));
    EXPECT_EQ(ErrInfo.ErrNum, 0);
    EXPECT_EQ(AppParams.AppVer, QStringLiteral("7.6.5"));
    EXPECT_EQ(AppParams.database, QStringLiteral("7.01.05"));
    EXPECT_EQ(AppParams.ciucli, QStringLiteral("GYE"));
    EXPECT_EQ(AppParams.mailserver, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(AppParams.backgnd, QStringLiteral("fondo01"));
    EXPECT_EQ(AppParams.ftpup, QStringLiteral("ftp.demo.local"));
    EXPECT_EQ(AppParams.pathup, QStringLiteral("/srv/upd"));
    // fecrss is today's date with the time set to midnight.
    EXPECT_EQ(AppParams.fecrss, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                                    + QStringLiteral(" 00:00:00"));
    EXPECT_FALSE(SysInfo.WinUser.isEmpty());
    EXPECT_FALSE(SysInfo.Computer.isEmpty());
    // A full start writes a single "Login" row, whose detlog is WinUser and Computer joined by
    // '/'.
    EXPECT_EQ(db.auditTexts(), QStringList{"Login"});
    EXPECT_EQ(db.scalar(QStringLiteral("select detlog from usrlog")).toString(),
              SysInfo.WinUser + u'/' + SysInfo.Computer);
}

TEST_F(StartupTest, EmptyCityCodeBecomesSegu)
{
    // An empty ciucli is replaced by "SEGU", and deleted pathup and ftpup rows read as empty.
    db.exec(QStringLiteral("update gblpar set valpar = '' where nompar = 'ciucli'"));
    db.exec(QStringLiteral("delete from gblpar where nompar in ('pathup','ftpup')"));
    useInstallFile();
    recorder.loginResult = false;
    Main(recorder.steps());
    EXPECT_EQ(AppParams.ciucli, QStringLiteral("SEGU"));
    EXPECT_EQ(AppParams.pathup, QString());
    EXPECT_EQ(AppParams.ftpup, QString());
}

TEST_F(StartupTest, InstallModeSelectsUpdateSourceAndPatching)
{
    struct Case
    {
        int mode;
        const char *selfUpdate;
        bool patches;
    };
    // Modes 1 and 2 take the FTP self-update and modes 3 to 5 the directory one. Only modes 2 and
    // 3 run the patch step.
    const Case cases[] = {{1, "selfUpdateFtp", false},
                          {2, "selfUpdateFtp", true},
                          {3, "selfUpdateDir", true},
                          {4, "selfUpdateDir", false},
                          {5, "selfUpdateDir", false}};
    for (const Case &c : cases) {
        // Each case runs Main again from the start, so the connections from the previous case are
        // closed first.
        closeSessionConnections();
        Recorder r;
        useInstallFile({{QStringLiteral("Installation/InstallMode"), QString::number(c.mode)}});
        EXPECT_EQ(Main(r.steps()), StartupOutcome::Running) << c.mode;
        EXPECT_TRUE(r.calls.contains(QLatin1String(c.selfUpdate))) << c.mode;
        // Exactly one of the two self-update steps runs in each mode.
        EXPECT_EQ(r.calls.count(QStringLiteral("selfUpdateFtp")) + r.calls.count(QStringLiteral("selfUpdateDir")), 1)
            << c.mode;
        EXPECT_EQ(r.calls.contains(QStringLiteral("patchStep")), c.patches) << c.mode;
    }
}

TEST_F(StartupTest, PatchStepErrorLeavesAnAuditRow)
{
    useInstallFile();
    recorder.patchResult = false;
    // A failed patch step does not stop start-up: Main still reports Running and adds an audit row
    // with the step's description.
    EXPECT_EQ(Main(recorder.steps()), StartupOutcome::Running);
    EXPECT_EQ(db.auditTexts(),
              QStringList({"Login", "Update DB Fin Table 'x' doesn't exist"}));
}

TEST_F(StartupTest, LeavingTheLoginEndsStartup)
{
    useInstallFile();
    recorder.loginResult = false;
    // Leaving the login form ends start-up with Exit, before the patch step and the main form.
    EXPECT_EQ(Main(recorder.steps()), StartupOutcome::Exit);
    EXPECT_FALSE(recorder.calls.contains(QStringLiteral("patchStep")));
    EXPECT_FALSE(recorder.calls.contains(QStringLiteral("loadMainForm")));
}

namespace {

bool isOpen(const char *connection)
{
    // Passing false means the lookup only reports the connection's state and does not open it.
    return QSqlDatabase::database(QString::fromLatin1(connection), false).isOpen();
}

} // namespace

// The login form comes up before the "Login" row and the two connections
// nothing uses; both are there once the form is left, in the right order.
TEST_F(StartupTest, LoginRowAndSpareConnectionsWaitForTheLoginForm)
{
    useInstallFile();
    QStringList auditAtLogin;
    bool spareOpenAtLogin = true;
    StartupSteps steps = recorder.steps();
    // The self-update step writes its own audit row before the login form is shown.
    steps.selfUpdateDir = [] { writeAudit(QStringLiteral("Update System Version: 7.06.0005")); };
    steps.showLogin = [&] {
        auditAtLogin = db.auditTexts();
        // This records whether either spare connection was already open while the form was up.
        spareOpenAtLogin = isOpen(DbConn3) || isOpen(DbConn4);
        return true;
    };
    EXPECT_EQ(Main(steps), StartupOutcome::Running);
    // The self-update row had to wait behind the kept one.
    EXPECT_EQ(auditAtLogin, QStringList({"Login", "Update System Version: 7.06.0005"}));
    EXPECT_FALSE(spareOpenAtLogin);
    // By the time Main returns, all four connections are open.
    EXPECT_TRUE(isOpen(DbConn1) && isOpen(DbConn2) && isOpen(DbConn3) && isOpen(DbConn4));
    EXPECT_EQ(db.auditTexts(), QStringList({"Login", "Update System Version: 7.06.0005"}));
}

TEST_F(StartupTest, DrawnLoginFormFinishesStartupOnce)
{
    useInstallFile();
    QStringList auditAtLogin;
    bool spareOpenAtLogin = false;
    StartupSteps steps = recorder.steps();
    steps.showLogin = [&] {
        // The second call must add nothing: only one "Login" row is written and the spare
        // connections open once.
        finishDeferredStartup(); // what the form does once drawn
        finishDeferredStartup();
        auditAtLogin = db.auditTexts();
        spareOpenAtLogin = isOpen(DbConn3) && isOpen(DbConn4);
        return false;
    };
    EXPECT_EQ(Main(steps), StartupOutcome::Exit);
    EXPECT_EQ(auditAtLogin, QStringList{"Login"});
    EXPECT_TRUE(spareOpenAtLogin);
    EXPECT_EQ(db.auditTexts(), QStringList{"Login"});
}

// What the program adds (the window icon) waits for the drawn login form, or
// for its end when it was left before being drawn, and runs once, after the
// spare connections.
TEST_F(StartupTest, ProgramWorkWaitsForTheDrawnLoginFormAndRunsOnce)
{
    useInstallFile();
    // Both paths are run: the form drawn, and the form left before being drawn. SCOPED_TRACE
    // labels failures with the path.
    for (const bool drawn : {true, false}) {
        SCOPED_TRACE(drawn ? "drawn" : "left before drawn");
        int runs = 0;
        bool spareOpenAtRun = false;
        // The callback counts its runs and records whether both spare connections were open when
        // it ran.
        deferUntilLoginDrawn([&] {
            ++runs;
            spareOpenAtRun = isOpen(DbConn3) && isOpen(DbConn4);
        });
        int runsAtLogin = -1;
        StartupSteps steps = recorder.steps();
        steps.showLogin = [&] {
            runsAtLogin = runs;
            if (drawn) {
                finishDeferredStartup();
                finishDeferredStartup();
            }
            return false;
        };
        EXPECT_EQ(Main(steps), StartupOutcome::Exit);
        // Nothing deferred runs before the login form is shown, and it runs exactly once on either
        // path.
        EXPECT_EQ(runsAtLogin, 0);
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(spareOpenAtRun);
        // Closing the connections lets the next pass open them anew.
        closeSessionConnections();
    }
}

// A server that takes two connections of the user and refuses more: the
// refusal of the later two is reported and start-up goes on undisturbed.
TEST_F(StartupTest, SpareConnectionsRefusedAreReportedLater)
{
    const QString user = QStringLiteral("two_only");
    db.exec(QStringLiteral("drop user if exists 'two_only'@'%'"));
    // A limit of two connections for this user lets DbConn1 and DbConn2 open and refuses DbConn3
    // and DbConn4.
    db.exec(QStringLiteral("create user 'two_only'@'%' identified by 'dos-conexiones' "
                           "with max_user_connections 2"));
    db.exec(QStringLiteral("grant all on `%1`.* to 'two_only'@'%'").arg(db.name()));
    auto overrides = soapPeerOverrides(QStringLiteral("startup_spare"));
    overrides[QStringLiteral("Database/User")] = user;
    // The password is stored in the installation file through EncodeText.
    overrides[QStringLiteral("Database/Password")] = EncodeText(QStringLiteral("dos-conexiones"));
    clearSoapRequests(QStringLiteral("startup_spare"));
    useInstallFile(overrides);

    qint32 errNumAfterLogin = -1;
    StartupSteps steps = recorder.steps();
    steps.showLogin = [&] {
        finishDeferredStartup();
        // ErrNum is read right after the deferred work, while the login form is still up.
        errNumAfterLogin = ErrInfo.ErrNum;
        return true;
    };
    EXPECT_EQ(Main(steps), StartupOutcome::Running);
    EXPECT_EQ(errNumAfterLogin, 0); // the login goes on as if nothing happened
    EXPECT_EQ(AppParams.database, QStringLiteral("7.01.05"));
    EXPECT_EQ(db.auditTexts(), QStringList{"Login"});
    // DbConn3 stays closed, yet the refusal is reported only through the SOAP peer.
    EXPECT_FALSE(isOpen(DbConn3));

    const QList<QJsonObject> reports =
        waitForSoapRequests(QStringLiteral("talerror"), 1, 5000, QStringLiteral("startup_spare"));
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject values = reports.first().value(QStringLiteral("values")).toObject();
    EXPECT_EQ(values.value(QStringLiteral("ErrNum")).toString(), QStringLiteral("120"));
    EXPECT_EQ(values.value(QStringLiteral("ErrPrc")).toString(), QStringLiteral("main"));
    EXPECT_EQ(values.value(QStringLiteral("ErrMod")).toString(), QStringLiteral("sysinit"));
    // The connections are closed before the user that owns them is dropped.
    closeSessionConnections();
    db.exec(QStringLiteral("drop user 'two_only'@'%'"));
}
