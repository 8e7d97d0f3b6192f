// The program signed in while its database server goes away, stops
// answering or closes idle connections: module starts and the exit still
// leave their audit rows, and nothing holds the program for good.
#include "base/connections.h"
#include "shell/mainfrm.h"
#include "tests/shell/shelltest.h"
#include "tests/support/ownserver.h"

#include <QAction>
#include <QDir>
#include <QFile>

#include <memory>

namespace {

using namespace shelltest;

// A server of this test's own: restarting or freezing the shared one would
// disturb every other test.
OwnServer *server = nullptr;

enum class Loss {
    Restart, // the server is shut down and started again
    IdlePastWaitTimeout, // the server closes the program's idle connections
};

class ServerLossTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        useTemporarySettings();
        server = new OwnServer;
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server->isRunning());
        db = std::make_unique<TestDatabase>(QStringLiteral("serverloss"),
                                            TestDatabase::WithDemoData);
        ASSERT_TRUE(db->isReady());
        ASSERT_TRUE(appDir.isValid());
        const QString module = appDir.filePath(QStringLiteral("Module07.exe"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKEMODULE_PATH), module));
        signIn(*db);
        SysInfo.AppPath = appDir.path() + u'/';
        hooks.endProgram = [this] {
            ++programEnds;
            frozenAtEnd = !server->thawedByWatchdog();
        };
        openAsTheProgramDoes();
    }
    void TearDown() override
    {
        server->thaw();
        closeSessionConnections();
        db.reset();
    }

    // The four connections with the installation's time-outs.
    void openAsTheProgramDoes()
    {
        SysInfo.install.dbHost = QStringLiteral("127.0.0.1");
        SysInfo.install.dbPort = TestDatabase::port();
        SysInfo.install.dbName = db->name();
        SysInfo.install.dbUser = QStringLiteral("root");
        SysInfo.install.dbPasswordEncoded = QString();
        SysInfo.install.dbTimeoutSeconds = 2;
        ASSERT_EQ(OpenConnections(QString::fromLatin1(DbConn1), QString::fromLatin1(DbConn2),
                                  QString::fromLatin1(DbConn3), QString::fromLatin1(DbConn4),
                                  SysInfo, ErrInfo),
                  0)
            << qPrintable(ErrInfo.ErrDesc);
    }

    bool moduleStarted() const
    {
        return waitUntil(
            [this] { return QFile::exists(appDir.filePath(QStringLiteral("Module07.exe.args"))); },
            10000);
    }

    // "Salida del Sistema", answered Yes.
    void exitProgram(mainfrm &form)
    {
        MessageBoxAnswer answer;
        answer.answerWith(QMessageBox::Yes);
        form.exitProgram();
        EXPECT_TRUE(answer.seen);
    }

    void loseConnections(Loss loss)
    {
        if (loss == Loss::Restart) {
            ASSERT_TRUE(server->restart());
            ASSERT_TRUE(db->reconnect());
            return;
        }
        // Only the sessions opened from now on get the short wait_timeout.
        ASSERT_TRUE(db->exec("set global wait_timeout = 2").isActive());
        openAsTheProgramDoes();
        db->exec("set global wait_timeout = 28800");
        // The idle pause: until the server has closed the program's sessions.
        const bool closed = waitUntil(
            [this] {
                return db->scalar("select count(*) from information_schema.processlist "
                                  "where db = database() and id <> connection_id()")
                           .toInt()
                    == 0;
            },
            60000);
        ASSERT_TRUE(closed) << "the server kept the idle sessions";
    }

    QTemporaryDir appDir;
    std::unique_ptr<TestDatabase> db;
    MainFormHooks hooks;
    int programEnds = 0;
    bool frozenAtEnd = false;
};

} // namespace

TEST_F(ServerLossTest, ModuleStartAndExitAreAuditedAfterTheConnectionsWereLost)
{
    struct Case
    {
        const char *name;
        Loss loss;
    };
    const Case cases[] = {
        {"server restarted", Loss::Restart},
        {"idle past wait_timeout", Loss::IdlePastWaitTimeout},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->exec("delete from usrlog");
        QFile::remove(appDir.filePath(QStringLiteral("Module07.exe.args")));
        programEnds = 0;
        openAsTheProgramDoes();

        mainfrm form(hooks);
        form.load();
        ASSERT_TRUE(form.entry(QStringLiteral("mod07"))->isVisible());
        loseConnections(c.loss);

        form.entry(QStringLiteral("mod07"))->trigger();
        EXPECT_TRUE(moduleStarted());
        exitProgram(form);
        EXPECT_EQ(programEnds, 1);

        const QStringList audit = db->auditTexts();
        EXPECT_EQ(audit, QStringList({"Run Module 07", "Program End"}))
            << audit.join(" | ").toStdString();
    }
}

TEST_F(ServerLossTest, AFrozenServerDoesNotHoldTheProgram)
{
    mainfrm form(hooks);
    form.load();
    // Nothing answers; the watchdog thaws the server after two minutes, so a
    // program without time-outs would wait that long and end only afterwards.
    ASSERT_TRUE(server->freeze(std::chrono::seconds(120)));

    form.entry(QStringLiteral("mod07"))->trigger();
    EXPECT_TRUE(moduleStarted());
    exitProgram(form);

    EXPECT_EQ(programEnds, 1);
    EXPECT_TRUE(frozenAtEnd) << "the program ended only once the server answered again";
}
