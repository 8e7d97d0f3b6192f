#include "base/textcodec.h"
#include "core/session.h"
#include "tests/support/logcapture.h"
#include "tests/support/namedpipe.h"
#include "tests/update/patchtestutil.h"
#include "tests/update/tlsftpserver.h"
#include "update/curlloader.h"
#include "update/ftpget.h"
#include "update/transferlimits.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>

#include <functional>

using namespace patchtest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs fetch inside the program's event loop. A quit after watchdogMs stops
// a fetch that would not end on its own; *stopped then says so.
bool fetchUnderWatchdog(const std::function<bool()> &fetch, int watchdogMs, bool *stopped)
{
    bool fetched = false;
    *stopped = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [stopped] {
        *stopped = true;
        QCoreApplication::quit();
    });
    QTimer::singleShot(0, [&] {
        watchdog.start(watchdogMs);
        fetched = fetch();
        watchdog.stop();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return fetched;
}

class FtpGetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(ftpRoot().isEmpty()) << "no FTP server";
        clearFtpFolder();
        SysInfo.install.ftpUserEncoded = EncodeText(ftpUser());
        SysInfo.install.ftpPasswordEncoded = EncodeText(ftpPassword());
    }
    void TearDown() override { resetSession(); }
    QString local(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

} // namespace

// First in this file: only the process's first connection loads libcurl.
TEST_F(FtpGetTest, EventsRunWhileTheFirstConnectionLoadsTheLibrary)
{
    if (curlMapped())
        GTEST_SKIP() << "libcurl was loaded before this test";
    bool ranWhileStarting = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { ranWhileStarting = FtpFetchesWaiting() > 0; },
        Qt::QueuedConnection);

    FtpConnection connection(ftpServer(), SysInfo.install);

    EXPECT_TRUE(connection.isOpen());
    EXPECT_TRUE(ranWhileStarting);
    EXPECT_TRUE(curlMapped());
}

// An update step holds the library around its transfers; once it is over,
// libcurl and what it brought are unmapped, and the next step loads it again.
TEST_F(FtpGetTest, TheLibraryGoesWhenAnUpdateStepEndsAndTheNextStepLoadsItAgain)
{
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", "7.01.0620240115P070106;"));
    ASSERT_TRUE(putFtpFile("v7/module01.zip", QByteArray(70000, 'p')));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(local("dbcab.tmp"));
        QFile::remove(local("patch.tmp"));
        {
            const CurlHold updateStep;
            EXPECT_TRUE(ftpget(ftpServer(), "v7/dbcab.db", local("dbcab.tmp")));
            // Kept between the step's transfers, each on a connection of its own.
            EXPECT_TRUE(curlLoaded());
            EXPECT_TRUE(ftpget(ftpServer(), "v7/module01.zip", local("patch.tmp")));
        }
        EXPECT_FALSE(curlLoaded());
        EXPECT_FALSE(curlMapped());
        EXPECT_EQ(readAll(local("dbcab.tmp")), "7.01.0620240115P070106;");
        EXPECT_EQ(readAll(local("patch.tmp")), QByteArray(70000, 'p'));
    }
    // A lone connection holds it too.
    {
        FtpConnection connection(ftpServer(), SysInfo.install);
        EXPECT_TRUE(connection.get("v7/dbcab.db", local("dbcab.tmp")));
        EXPECT_TRUE(curlMapped());
    }
    EXPECT_FALSE(curlMapped());
}

TEST_F(FtpGetTest, FetchReplacesTheLocalFileByteForByte)
{
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary += char(i);
    binary += "line\r\nend\n"; // binary mode: line ends stay as they are
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", binary));
    QFile old(local("dbcab.tmp"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(5000, 'x'));
    old.close();

    EXPECT_TRUE(ftpget(ftpServer(), "v7/dbcab.db", local("dbcab.tmp")));
    EXPECT_EQ(readAll(local("dbcab.tmp")), binary);
}

TEST_F(FtpGetTest, FailuresLeaveTheLocalFileAlone)
{
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", "7.01.0620240115P070106;"));
    struct Case
    {
        const char *name;
        QString server;
        QString remote;
        QString password;
    };
    const Case cases[] = {
        {"missing remote file", ftpServer(), "v7/absent.qry", ftpPassword()},
        {"missing remote folder", ftpServer(), "v8/dbcab.db", ftpPassword()},
        {"wrong password", ftpServer(), "v7/dbcab.db", "wrong"},
        {"no server configured", QString(), "v7/dbcab.db", ftpPassword()},
        {"server text that is not a host", "127.0.0.1/v7", "v7/dbcab.db", ftpPassword()},
        {"nobody listening", "127.0.0.1:1", "v7/dbcab.db", ftpPassword()},
    };
    for (const Case &c : cases) {
        QFile keep(local("keep.tmp"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly | QIODevice::Truncate));
        keep.write("previous");
        keep.close();
        SysInfo.install.ftpPasswordEncoded = EncodeText(c.password);
        EXPECT_FALSE(ftpget(c.server, c.remote, local("keep.tmp"))) << c.name;
        EXPECT_EQ(readAll(local("keep.tmp")), QByteArray("previous")) << c.name;
    }
    EXPECT_FALSE(ftpget(ftpServer(), "v7/dbcab.db", local("no/such/folder/x")));
}

TEST_F(FtpGetTest, RemoteNamesAreSentAsBuilt)
{
    // Blanks, a '#' and a sub-folder arrive as the names on the server.
    ASSERT_TRUE(putFtpFile("v7/mod 04#1.zip", "zip"));
    ASSERT_TRUE(putFtpFile("v7/sub/system.ver", "ver"));
    FtpConnection connection(ftpServer(), SysInfo.install);
    ASSERT_TRUE(connection.isOpen());
    EXPECT_TRUE(connection.get("v7/mod 04#1.zip", local("a")));
    EXPECT_TRUE(connection.get("v7/sub/system.ver", local("b")));
    EXPECT_FALSE(connection.get("v7/SYSTEM.VER", local("c")));
    EXPECT_TRUE(connection.get("v7/sub/system.ver", local("c"))); // the connection survives a miss
    EXPECT_EQ(readAll(local("a")), QByteArray("zip"));
    EXPECT_EQ(readAll(local("b")), QByteArray("ver"));
}

TEST_F(FtpGetTest, AccountComesFromTheInstallationData)
{
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", "x;"));
    SysInfo.install.ftpUserEncoded = ftpUser(); // not in the encoded form
    EXPECT_FALSE(ftpget(ftpServer(), "v7/dbcab.db", local("x")));
    SysInfo.install.ftpUserEncoded = EncodeText(ftpUser());
    EXPECT_TRUE(ftpget(ftpServer(), "v7/dbcab.db", local("x")));
}

TEST_F(FtpGetTest, DefaultPortWhenTheServerNamesNone)
{
    // Port 21 on loopback: nothing listens there in the test machine, so the
    // fetch fails quickly instead of reaching the harness's port.
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", "x;"));
    EXPECT_FALSE(ftpget("127.0.0.1", "v7/dbcab.db", local("x")));
    EXPECT_TRUE(ftpget(ftpServer(), "v7/dbcab.db", local("x")));
}

TEST_F(FtpGetTest, EventsRunWhileAFetchTransfers)
{
    // About 1.5 s from the throttled server.
    const QByteArray content = randomBytes(384 * 1024);
    ASSERT_TRUE(putFtpFile("v7/module04.zip", content));
    FtpConnection connection(slowFtpServer(), SysInfo.install);
    ASSERT_TRUE(connection.isOpen());

    int ticksDuringFetch = 0;
    bool secondFetch = true;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (FtpFetchesWaiting() == 0)
            return;
        // A click handled meanwhile may reach the same connection: refused,
        // the running transfer goes on undisturbed.
        if (ticksDuringFetch++ == 0)
            secondFetch = connection.get("v7/module04.zip", local("second"));
    });
    timer.start();
    EXPECT_TRUE(connection.get("v7/module04.zip", local("module04.zip")));
    timer.stop();

    EXPECT_GT(ticksDuringFetch, 0);
    EXPECT_FALSE(secondFetch);
    EXPECT_FALSE(QFile::exists(local("second")));
    EXPECT_TRUE(readAll(local("module04.zip")) == content) << "the file did not arrive whole";
    EXPECT_EQ(FtpFetchesWaiting(), 0);
    // The connection serves the next fetch as before.
    EXPECT_TRUE(connection.get("v7/module04.zip", local("again")));
    EXPECT_TRUE(readAll(local("again")) == content);
}

TEST_F(FtpGetTest, QuittingTheProgramStopsAFetch)
{
    // Far longer than the test: only the stop can end it in time.
    ASSERT_TRUE(putFtpFile("v7/module04.zip", randomBytes(8 * 1024 * 1024)));
    QFile keep(local("module04.zip"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("previous");
    keep.close();

    // The quit comes from a timer inside the fetch's wait, as from the
    // tray's exit choice; the program's own event loop runs around it.
    bool fetched = true;
    QTimer quitter;
    quitter.setInterval(10);
    QObject::connect(&quitter, &QTimer::timeout, [] {
        if (FtpFetchesWaiting() > 0)
            QCoreApplication::quit();
    });
    QTimer::singleShot(0, [&] {
        quitter.start();
        fetched = ftpget(slowFtpServer(), "v7/module04.zip", local("module04.zip"));
        quitter.stop();
        QCoreApplication::quit(); // when the fetch ended some other way
    });
    QCoreApplication::exec();

    EXPECT_FALSE(fetched);
    EXPECT_EQ(readAll(local("module04.zip")), QByteArray("previous"));
    EXPECT_EQ(FtpFetchesWaiting(), 0);
}

TEST_F(FtpGetTest, HostileServersFailTheFetchAndTheConnectionGoesOn)
{
    constexpr qint64 kMiB = 1024 * 1024;
    const QByteArray version = "7.06.0006";
    struct Case
    {
        const char *name;
        QString remote;
        QByteArray content; // null: no file on the server
        QString rule; // how the server misbehaves; empty: it does not
        bool arrives;
    };
    const Case cases[] = {
        {"a version file without end", "v7/system.ver", {}, "endless", false},
        {"a version file at 2 bytes a second", "v7/system.ver", version + QByteArray(300, ' '),
         "drip 2", false},
        {"a module that stops half-way and goes silent", "v7/module04.zip", randomBytes(64 * 1024),
         "half-silent", false},
        {"a module that breaks off half-way", "v7/module04.zip", randomBytes(64 * 1024),
         "half-abort", false},
        {"a module without end", "v7/module04.zip", {}, "endless", false},
        {"a version file past its cap", "v7/system.ver", version + QByteArray(600, ' '), {}, false},
        {"a module past its cap", "v7/module04.zip", randomBytes(kMiB + 4), {}, false},
        {"a version file at its cap",
         "v7/system.ver",
         version + QByteArray(512 - 9, ' '),
         {},
         true},
        {"a module at its cap", "v7/module04.zip", randomBytes(kMiB), {}, true},
    };
    // Short deadlines keep the test short; the caps are the defaults but
    // for the module's.
    InstallationData install = SysInfo.install;
    install.transferSeconds = 4;
    install.slowRateKiB = 1024;
    install.maxModuleMiB = 1;
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", "7.01.0620240115P070106;"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(putFtpFile(c.remote, c.content));
        ASSERT_TRUE(setHostileRules(c.rule.isEmpty() ? QStringList()
                                                     : QStringList {c.remote + u' ' + c.rule}));
        QFile keep(local("keep.tmp"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly | QIODevice::Truncate));
        keep.write("previous");
        keep.close();
        FtpConnection connection(hostileFtpServer(), install);
        ASSERT_TRUE(connection.isOpen());

        bool stopped = false;
        const bool fetched = fetchUnderWatchdog(
            [&] { return connection.get(c.remote, local("keep.tmp")); }, 20000, &stopped);

        EXPECT_FALSE(stopped) << "the fetch ended only when the program quit";
        EXPECT_EQ(fetched, c.arrives);
        if (c.arrives)
            EXPECT_TRUE(readAll(local("keep.tmp")) == c.content);
        else
            EXPECT_EQ(readAll(local("keep.tmp")), QByteArray("previous"));
        // Nothing half-written stays beside it, and the next file comes.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {"keep.tmp"});
        EXPECT_TRUE(connection.get("v7/dbcab.db", local("next")));
        QFile::remove(local("next"));
        putFtpFile(c.remote, {});
    }
}

TEST(TransferLimitsTest, EachKindOfFileHasACapAndADeadlineThatFitsIt)
{
    constexpr qint64 kMiB = 1024 * 1024;
    struct Case
    {
        const char *remote;
        UpdateFileKind kind;
        qint64 maxBytes;
        int seconds; // with the default settings
    };
    // A version file is done or failed within a minute at any rate; the
    // others get the time their cap takes at 64 KiB/s.
    const Case cases[] = {
        {"v7/system.ver", UpdateFileKind::Version, 512, 60},
        {"v7/module07.ver", UpdateFileKind::Version, 512, 60},
        {"v7/module07.zip.sig", UpdateFileKind::Signature, 1024, 60},
        {"v7/dbcab.db", UpdateFileKind::Catalogue, 4 * kMiB, 64},
        {"v7/release.json", UpdateFileKind::Manifest, kMiB, 60},
        {"v7/release.json.sig", UpdateFileKind::Signature, 1024, 60},
        {"v7/P070106.qry", UpdateFileKind::PatchFile, 64 * kMiB, 1024},
        {"v7/module07.zip", UpdateFileKind::Module, 256 * kMiB, 4096},
        {"v7/syspatch.z01", UpdateFileKind::SystemFile, 256 * kMiB, 4096},
        {"v7/syspatch.z07", UpdateFileKind::SystemFile, 256 * kMiB, 4096},
        // A name the program does not know gets the tightest limits.
        {"v7/syspatch.z01.bak", UpdateFileKind::Version, 512, 60},
        {"v7/notes.txt", UpdateFileKind::Version, 512, 60},
    };
    const InstallationData defaults;
    for (const Case &c : cases) {
        const TransferLimits limits = transferLimits(QLatin1String(c.remote), defaults);
        EXPECT_EQ(updateFileKind(QLatin1String(c.remote)), c.kind) << c.remote;
        EXPECT_EQ(limits.maxBytes, c.maxBytes) << c.remote;
        EXPECT_EQ(limits.seconds, c.seconds) << c.remote;
    }

    // A site's own settings: bigger files, a faster line, a longer least time.
    InstallationData site;
    site.maxPatchFileMiB = 8;
    site.maxModuleMiB = 1024;
    site.maxSystemFileMiB = 2;
    site.slowRateKiB = 1024;
    site.transferSeconds = 90;
    const std::pair<const char *, TransferLimits> expected[] = {
        {"v7/system.ver", {512, 90}},
        {"v7/P070106.qry", {8 * kMiB, 90}},
        {"v7/module07.zip", {1024 * kMiB, 1024}},
        {"v7/syspatch.z03", {2 * kMiB, 90}},
    };
    for (const auto &[remote, want] : expected) {
        const TransferLimits limits = transferLimits(QLatin1String(remote), site);
        EXPECT_EQ(limits.maxBytes, want.maxBytes) << remote;
        EXPECT_EQ(limits.seconds, want.seconds) << remote;
    }
}

TEST(CurlLoaderTest, ResolvesEveryFunctionOrFailsWithTheReason)
{
    struct Case
    {
        const char *name;
        QString library;
        bool loads;
        const char *reason; // part of the error text when it fails
    };
    const Case cases[] = {
        {"the system's libcurl", curlLibraryName(), true, ""},
        {"no such library", "/nonexistent/libcurl.so.4", false, "libcurl.so.4"},
        {"a library without the functions", "libz.so.1", false, "has no curl_global_init"},
    };
    for (const Case &c : cases) {
        CurlApi api;
        QString error;
        QLibrary library(c.library);
        EXPECT_EQ(loadCurlApi(library, &api, &error), c.loads)
            << c.name << ": " << qPrintable(error);
        EXPECT_EQ(library.isLoaded(), c.loads) << c.name;
        library.unload();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << qPrintable(error);
        // All or nothing: a caller never holds half an interface.
        const bool all = api.global_init && api.global_cleanup && api.easy_init && api.easy_setopt
            && api.easy_perform && api.easy_cleanup && api.easy_strerror;
        const bool none = !api.global_init && !api.global_cleanup && !api.easy_init
            && !api.easy_setopt && !api.easy_perform && !api.easy_cleanup && !api.easy_strerror;
        EXPECT_TRUE(c.loads ? all : none) << c.name;
    }
    const CurlHold hold;
    ASSERT_NE(curlApi(), nullptr);
    EXPECT_STREQ(curlApi()->easy_strerror(CURLE_OK), "No error");
}

TEST_F(FtpGetTest, FtpsFetchesOverTlsAndLogsInOnlyOnceItHolds)
{
    TlsFtpServer server(TlsFtpServer::Ftps);
    ASSERT_TRUE(server.isRunning());
    const QByteArray data = randomBytes(300 * 1024);
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", data));
    SysInfo.install.ftpTls = true;
    SysInfo.install.ftpCaFile = server.caFile();

    // Two files on one connection: the data channel is protected each time.
    FtpConnection connection(server.server(), SysInfo.install);
    ASSERT_TRUE(connection.get("v7/dbcab.db", local("one.tmp")));
    ASSERT_TRUE(connection.get("v7/dbcab.db", local("two.tmp")));
    EXPECT_TRUE(readAll(local("one.tmp")) == data);
    EXPECT_TRUE(readAll(local("two.tmp")) == data);

    const QStringList commands = server.commands();
    EXPECT_TRUE(commands.contains(QStringLiteral("tls USER"))) << qPrintable(commands.join(u' '));
    EXPECT_TRUE(commands.contains(QStringLiteral("tls PROT"))) << qPrintable(commands.join(u' '));
    EXPECT_EQ(commands.count(QStringLiteral("tls RETR")), 2) << qPrintable(commands.join(u' '));
    EXPECT_EQ(server.clearBeyondTheStart(), QStringList());
}

TEST_F(FtpGetTest, FtpsRefusesAServerItCannotTrustBeforeTheLogin)
{
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", "7.01.0620240115P070106;"));
    struct Case
    {
        const char *name;
        TlsFtpServer::Mode mode;
        bool siteCa; // else the unrelated CA
        bool caFile; // else the system's CAs, which do not know the test CA
    };
    const Case cases[] = {
        {"a server without TLS", TlsFtpServer::Plain, true, true},
        {"a certificate of another CA", TlsFtpServer::Ftps, false, true},
        {"the system's CAs only", TlsFtpServer::Ftps, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TlsFtpServer server(c.mode);
        ASSERT_TRUE(server.isRunning());
        SysInfo.install.ftpTls = true;
        SysInfo.install.ftpCaFile =
            c.caFile ? (c.siteCa ? server.caFile() : server.otherCaFile()) : QString();
        QFile::remove(local("dbcab.tmp"));
        EXPECT_FALSE(ftpget(server.server(), "v7/dbcab.db", local("dbcab.tmp")));
        EXPECT_FALSE(QFile::exists(local("dbcab.tmp")));
        const QStringList commands = server.commands();
        EXPECT_FALSE(commands.isEmpty()) << "the server saw no command";
        for (const QString &line : commands) {
            EXPECT_FALSE(line.endsWith(QLatin1String(" USER")) || line.endsWith(QLatin1String(" PASS"))
                         || line.endsWith(QLatin1String(" RETR")))
                << qPrintable(line);
        }
        EXPECT_EQ(server.clearBeyondTheStart(), QStringList());
    }
}

TEST_F(FtpGetTest, FtpsWithACaFileThatIsNoRegularFileConnectsNowhere)
{
    // The TLS library would open the file inside the transfer, where a
    // named pipe holds the worker past every deadline.
    const NamedPipe pipe(local(QStringLiteral("ca-pipe.pem")));
    ASSERT_TRUE(pipe.isMade());
    TlsFtpServer server(TlsFtpServer::Ftps);
    ASSERT_TRUE(server.isRunning());
    ASSERT_TRUE(putFtpFile("v7/dbcab.db", "7.01.0620240115P070106;"));
    for (const QString &caFile : {pipe.path(), dir.path()}) {
        SCOPED_TRACE(qPrintable(caFile));
        SysInfo.install.ftpTls = true;
        SysInfo.install.ftpCaFile = caFile;
        const LogCapture log("talmeno.update");
        EXPECT_FALSE(ftpget(server.server(), "v7/dbcab.db", local("dbcab.tmp")));
        EXPECT_FALSE(QFile::exists(local("dbcab.tmp")));
        EXPECT_TRUE(log.text().contains(QStringLiteral("is not a regular file")))
            << qPrintable(log.text());
    }
    EXPECT_EQ(server.commands(), QStringList());
    EXPECT_FALSE(pipe.wasOpened()) << "the transfer opened the named pipe";
}
