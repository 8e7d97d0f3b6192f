/*
 * Tests how a module executable, named by its code, is updated from the shared folder or the FTP
 * server, and how the launcher progexec runs that update before starting the module. The fixture
 * builds fake module programs stamped with a version, publishes version files and compressed
 * archives (signed when a key is given) and reads back the sysmsg and audit rows the update
 * writes. Cases cover when an update happens, letter case in names, signature checks, TLS,
 * failures that must leave the installed file whole, and menu choices made while a download runs.
 */
#include "base/signature.h"
#include "base/textcodec.h"
#include "core/session.h"
#include "shell/progexec.h"
#include "tests/update/patchtestutil.h"
#include "tests/update/tlsftpserver.h"
#include "tests/update/updatefixture.h"
#include "update/ftpget.h"
#include "update/moduleupdate.h"
#include "update/versions.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace patchtest;
using namespace updatetest;

namespace {

// One sysmsg row, with the fields in the order the query below selects them.
struct Message
{
    QString usrini, usrfin, detmsg;
    QDateTime fecmsg;
};

// Adds helpers for building module programs, publishing them and reading the message table on top
// of UpdateFixture, whose folder is named moduleupdate.
class ModuleUpdateTest : public UpdateFixture
{
protected:
    ModuleUpdateTest()
        : UpdateFixture(QStringLiteral("moduleupdate"))
    {
    }
    void TearDown() override
    {
        // Several tests install a module updater hook for progexec; clearing it stops a later test
        // from running this test's lambda.
        setModuleUpdater({});
        UpdateFixture::TearDown();
    }

    // A module program carrying version (none when empty) at path; it writes
    // its arguments to path + ".args" when started.
    static void makeModule(const QString &path, const QString &version)
    {
        QString log;
        // withVersion copies the fake module from FAKEMODULE_PATH to path with the version stamped
        // in, and fills log when that fails.
        ASSERT_TRUE(withVersion(QStringLiteral(FAKEMODULE_PATH), path, version, &log))
            << log.toStdString();
    }
    // Builds the module in a scratch file under dir, so archive bytes can be made without touching
    // the app folder. Each call overwrites the same file.
    QByteArray moduleBytes(const QString &version) const
    {
        const QString path = dir.filePath(QStringLiteral("built-module"));
        makeModule(path, version);
        return readFile(path);
    }

    // Puts module code's version file and archive on the server, signed when
    // a secret key is given.
    void publish(const QString &version, const QByteArray &archive,
                 const QByteArray &secretKey = {}) const
    {
        // The version file is padded with blanks to nine bytes. "7.06.0006" is already nine
        // characters, so the versions used here go out unchanged, and leftJustified never
        // truncates a longer one.
        publishFile(QStringLiteral("module07.ver"), version.toLatin1().leftJustified(9, ' '),
                    secretKey);
        publishFile(QStringLiteral("module07.zip"), archive, secretKey);
    }

    QList<Message> messages() const
    {
        QList<Message> rows;
        // Ordering by codigo keeps the list in the same order on every call.
        QSqlQuery q = db.exec(
            QStringLiteral("select usrini, usrfin, detmsg, fecmsg from sysmsg order by codigo"));
        while (q.next())
            rows << Message {q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                             q.value(3).toDateTime()};
        return rows;
    }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message &m : messages())
            texts << m.detmsg;
        return texts;
    }

    // What a started module wrote, waiting for it a while.
    static QStringList startArguments(const QString &program)
    {
        const QString path = program + QStringLiteral(".args");
        // Polls every 20 ms for up to 20 s, because the module is started as a separate process
        // and writes its file some time later. Empty lines are dropped, so a size of 1 means one
        // argument.
        const QDeadlineTimer deadline(20000);
        while (!QFile::exists(path) && !deadline.hasExpired())
            QThread::msleep(20);
        return QString::fromUtf8(readFile(path)).split(u'\n', Qt::SkipEmptyParts);
    }

    // Hidden files are included so a dot-file left behind by an update would also fail the
    // comparisons.
    QStringList appFiles() const { return QDir(app()).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

TEST_F(ModuleUpdateTest, MissingModuleIsCopiedFromTheSharedFolderThenStarted)
{
    makeModule(shared() + QStringLiteral("/module07.exe"), QStringLiteral("7.06.0005"));
    signFile(shared() + QStringLiteral("/module07.exe"));
    // SysInfo and AppParams are the globals the launcher reads. Install mode 3 with pathup set is
    // the setup in which this test expects the module to come from the shared folder.
    SysInfo.InstallMode = 3;
    SysInfo.install.publicKey = source.install.publicKey;
    SysInfo.AppPath = source.appPath;
    AppParams.pathup = source.sharedFolder;
    // progexec calls the hook with the module code before it starts the module.
    setModuleUpdater([](const QString &code) { return updateModuleExecutable(code); });
    // fecmsg is cut to whole minutes, so a message written at 10:05:42 is stored as 10:05:00. A
    // bound taken right at the start of the test could then lie after it, so the bound is set a
    // minute earlier.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);

    EXPECT_TRUE(progexec(QStringLiteral("07")));

    EXPECT_EQ(readFile(inApp(QStringLiteral("module07.exe"))),
              readFile(shared() + QStringLiteral("/module07.exe")));
    ASSERT_EQ(startArguments(inApp(QStringLiteral("module07.exe"))).size(), 1);
    const QList<Message> rows = messages();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].usrini, QStringLiteral("Talmeno System"));
    EXPECT_EQ(rows[0].usrfin, QStringLiteral("MORTE"));
    EXPECT_EQ(rows[0].detmsg, QStringLiteral("Actualizado module07 Version: 7.06.0005"));
    EXPECT_EQ(rows[0].fecmsg.time().second(), 0); // minutes, no seconds
    EXPECT_GE(rows[0].fecmsg, before);
    // No audit row for an update from the shared folder.
    EXPECT_EQ(db.auditTexts(), QStringList {"Run Module 07"});
}

TEST_F(ModuleUpdateTest, SharedFolderWithoutANewerModuleChangesNothing)
{
    struct Case
    {
        const char *name;
        const char *installed;
        const char *shared; // nullptr: not in the shared folder
    };
    // An empty shared version means a module built without version data; nullptr means no shared
    // file at all. Every case must return true and leave the installed module as it was.
    const Case cases[] = {
        {"same version", "7.06.0005", "7.06.0005"},
        {"older version", "7.06.0005", "7.06.0004"},
        {"shared module without version data", "7.06.0005", ""},
        {"no module in the shared folder", "7.06.0005", nullptr},
        {"neither has version data", "", ""},
    };
    for (const Case &c : cases) {
        makeModule(inApp(QStringLiteral("module07.exe")), QLatin1String(c.installed));
        const QByteArray installed = readFile(inApp(QStringLiteral("module07.exe")));
        // The shared file is removed first so one case's module does not carry over into the next.
        QFile::remove(shared() + QStringLiteral("/module07.exe"));
        if (c.shared)
            makeModule(shared() + QStringLiteral("/module07.exe"), QLatin1String(c.shared));
        QString why;
        EXPECT_TRUE(updateModuleExecutable(QStringLiteral("07"), source, &why))
            << c.name << ": " << why.toStdString();
        EXPECT_EQ(readFile(inApp(QStringLiteral("module07.exe"))), installed) << c.name;
        EXPECT_TRUE(messages().isEmpty()) << c.name;
    }
}

// The names differ in letter case on both sides but must still be taken as the same module.
TEST_F(ModuleUpdateTest, NamesMatchWithoutRegardToCase)
{
    makeModule(inApp(QStringLiteral("Module07.EXE")), QStringLiteral("7.06.0004"));
    makeModule(shared() + QStringLiteral("/MODULE07.exe"), QStringLiteral("7.06.0005"));
    signFile(shared() + QStringLiteral("/MODULE07.exe"));
    QString why;
    ASSERT_TRUE(updateModuleExecutable(QStringLiteral("07"), source, &why)) << why.toStdString();
    // The installed file is replaced, not joined by a second one.
    EXPECT_EQ(appFiles(), QStringList {"Module07.EXE"});
    EXPECT_EQ(filever(inApp(QStringLiteral("Module07.EXE"))), QStringLiteral("7.06.0005"));
}

TEST_F(ModuleUpdateTest, TheFileUpdatedIsTheOneTheLauncherStarts)
{
    // Two spellings side by side, as a copy by hand can leave them: the
    // launcher starts "Module07.exe", so that is the one to bring up to date.
    makeModule(inApp(QStringLiteral("Module07.exe")), QStringLiteral("7.06.0004"));
    makeModule(inApp(QStringLiteral("module07.exe")), QStringLiteral("7.06.0004"));
    makeModule(shared() + QStringLiteral("/module07.exe"), QStringLiteral("7.06.0005"));
    signFile(shared() + QStringLiteral("/module07.exe"));
    QString why;
    ASSERT_TRUE(updateModuleExecutable(QStringLiteral("07"), source, &why)) << why.toStdString();
    // moduleExecutable names the file the launcher would start among the spellings present, and
    // the update must have reached that one.
    const QString started = moduleExecutable(app(), QStringLiteral("07"));
    ASSERT_FALSE(started.isEmpty());
    EXPECT_EQ(filever(started), QStringLiteral("7.06.0005")) << started.toStdString();
}

TEST_F(ModuleUpdateTest, WithAKeyTheSharedModuleInstalledIsTheOneChecked)
{
    // The share changes while the signature is read (the signature is a pipe
    // fed here, which lets the change fall between the check and any later
    // read): the signed build is installed all the same.
    const updatesig::KeyPair key = updatesig::generateKeyPair();
    source.install.publicKey = QString::fromLatin1(key.publicKey.toBase64());
    source.viaFtp = false;
    makeModule(inApp(QStringLiteral("module07.exe")), QStringLiteral("7.06.0005"));
    const QString offered = shared() + QStringLiteral("/module07.exe");
    makeModule(offered, QStringLiteral("7.06.0006"));
    const QByteArray signedBytes = readFile(offered);
    const QString unsignedBuild = dir.filePath(QStringLiteral("unsigned-module"));
    makeModule(unsignedBuild, QStringLiteral("7.06.0007"));
    const QByteArray signaturePath = QFile::encodeName(offered + QStringLiteral(".sig"));
    // The signature becomes a named pipe, so reading it blocks until the feeder thread writes.
    // That holds the update between opening the signature and checking it.
    ASSERT_EQ(::mkfifo(signaturePath.constData(), 0600), 0);

    std::atomic<bool> done {false};
    bool swapped = false;
    std::thread feeder([&] {
        int fd = -1;
        // Opens once the update opens the signature to read it.
        while (!done && (fd = ::open(signaturePath.constData(), O_WRONLY | O_NONBLOCK)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // If done was set before any reader appeared, the signature was never opened; swapped
        // stays false and the assertion below reports it.
        if (fd < 0)
            return;
        // The unsigned 7.06.0007 build replaces the offered file before the signature of the
        // original bytes is written. An update that read the share again after checking would
        // therefore install the unsigned build.
        swapped = ::rename(QFile::encodeName(unsignedBuild).constData(),
                           QFile::encodeName(offered).constData())
            == 0;
        const QByteArray line = signatureLine(signedBytes, key.secretKey);
        EXPECT_EQ(::write(fd, line.constData(), size_t(line.size())), line.size());
        ::close(fd);
    });
    QString why;
    const bool updated = updateModuleExecutable(QStringLiteral("07"), source, &why);
    // Setting done ends the feeder's loop when the update never opens the pipe, so join cannot
    // hang.
    done = true;
    feeder.join();

    ASSERT_TRUE(swapped) << "the signature was never read";
    EXPECT_TRUE(updated) << why.toStdString();
    EXPECT_TRUE(readFile(inApp(QStringLiteral("module07.exe"))) == signedBytes)
        << "installed: version " << filever(inApp(QStringLiteral("module07.exe"))).toStdString();
    EXPECT_EQ(appFiles(), QStringList {"module07.exe"});
}

TEST_F(ModuleUpdateTest, NewerModuleFromTheFtpServerIsExpandedOverTheOldOne)
{
    source.viaFtp = true;
    // Both compression formats must unpack. The tables are cleared at the top of each round so the
    // counts below apply to that round only.
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "zlib");
        db.exec(QStringLiteral("delete from usrlog"));
        db.exec(QStringLiteral("delete from sysmsg"));
        makeModule(inApp(QStringLiteral("module07.exe")), QStringLiteral("7.06.0005"));
        const QByteArray fresh = moduleBytes(QStringLiteral("7.06.0006"));
        publish(QStringLiteral("7.06.0006"), gzip ? gzipCompress(fresh) : zlibCompress(fresh));

        QString why;
        ASSERT_TRUE(updateModuleExecutable(QStringLiteral("07"), source, &why))
            << why.toStdString();
        // Each update loads the FTP library for its transfers and lets it go
        // after them; the next one loads it again.
        EXPECT_FALSE(curlMapped());
        EXPECT_EQ(readFile(inApp(QStringLiteral("module07.exe"))), fresh);
        EXPECT_EQ(db.auditTexts(), QStringList {"Update Module 07 Version: 7.06.0006"});
        EXPECT_EQ(messageTexts(), QStringList {"Actualizado module07 Version: 7.06.0006"});
        // The new executable runs.
        QString output;
        // Starting the new executable makes it write module07.exe.args, which is why that file is
        // listed next and then removed.
        EXPECT_TRUE(runTool(inApp(QStringLiteral("module07.exe")), {QStringLiteral("x")}, &output))
            << output.toStdString();
        EXPECT_EQ(appFiles(), (QStringList {"module07.exe", "module07.exe.args"}));
        QFile::remove(inApp(QStringLiteral("module07.exe.args")));

        // Launched again: the versions are equal, the archive is not fetched.
        FtpLog ftp;
        // FtpLog records only the requests made after its creation, so the second run shows that
        // only the version file and its signature were fetched.
        ASSERT_TRUE(updateModuleExecutable(QStringLiteral("07"), source, &why))
            << why.toStdString();
        EXPECT_EQ(ftp.sent(), (QStringList {"v7/module07.ver", "v7/module07.ver.sig"}));
        EXPECT_FALSE(curlMapped());
        EXPECT_EQ(db.auditTexts().size(), 1);
        EXPECT_EQ(messages().size(), 1);
    }
}

TEST_F(ModuleUpdateTest, OverFtpsTheModuleComesOnlyFromAServerThatDoesTls)
{
    source.viaFtp = true;
    source.install.ftpTls = true;
    makeModule(inApp(QStringLiteral("module07.exe")), QStringLiteral("7.06.0005"));
    const QByteArray old = readFile(inApp(QStringLiteral("module07.exe")));
    const QByteArray fresh = moduleBytes(QStringLiteral("7.06.0006"));
    publish(QStringLiteral("7.06.0006"), zlibCompress(fresh));
    // With ftpTls set, only the FTPS server may deliver the module. Against the plain server the
    // installed bytes stay old and no retrieval happens under TLS.
    for (const auto mode : {TlsFtpServer::Plain, TlsFtpServer::Ftps}) {
        const bool tls = mode == TlsFtpServer::Ftps;
        SCOPED_TRACE(tls ? "FTPS server" : "plain server");
        TlsFtpServer server(mode);
        ASSERT_TRUE(server.isRunning());
        source.ftpServer = server.server();
        source.install.ftpCaFile = server.caFile();

        QString why;
        // The result is ignored; each mode is judged by the installed bytes and the commands the
        // server saw.
        updateModuleExecutable(QStringLiteral("07"), source, &why);
        EXPECT_TRUE(readFile(inApp(QStringLiteral("module07.exe"))) == (tls ? fresh : old))
            << why.toStdString();
        const QStringList commands = server.commands();
        EXPECT_EQ(commands.contains(QStringLiteral("tls RETR")), tls)
            << qPrintable(commands.join(u' '));
        EXPECT_EQ(server.clearBeyondTheStart(), QStringList());
    }
}

TEST_F(ModuleUpdateTest, NothingToDoOnTheFtpServer)
{
    source.viaFtp = true;
    makeModule(inApp(QStringLiteral("module07.exe")), QStringLiteral("7.06.0005"));
    const QByteArray installed = readFile(inApp(QStringLiteral("module07.exe")));
    struct Case
    {
        const char *name;
        std::function<void(UpdateSource &)> arrange;
    };
    const Case cases[] = {
        {"equal versions",
         [](UpdateSource &) {
         }},
        {"no version file",
         [this](UpdateSource &) {
             // Per the case name, an empty body stands for a version file that is not on the
             // server.
             publishFile(QStringLiteral("module07.ver"), QByteArray());
         }},
        {"no server configured",
         [](UpdateSource &s) {
             s.ftpServer.clear();
         }},
        {"nobody listening",
         [](UpdateSource &s) {
             // Nothing is expected to listen on port 1, so the connection fails and the update is
             // still reported as having nothing to do.
             s.ftpServer = QStringLiteral("127.0.0.1:1");
         }},
    };
    for (const Case &c : cases) {
        // Each case republishes an equal version and arranges a copy of source, so no case changes
        // what the next one starts from.
        publish(QStringLiteral("7.06.0005"),
                zlibCompress(moduleBytes(QStringLiteral("7.06.0005"))));
        UpdateSource s = source;
        c.arrange(s);
        FtpLog ftp;
        QString why;
        EXPECT_TRUE(updateModuleExecutable(QStringLiteral("07"), s, &why))
            << c.name << ": " << why.toStdString();
        // Whatever else was fetched, the archive itself must never be requested.
        for (const QString &sent : ftp.sent())
            EXPECT_NE(sent, QStringLiteral("v7/module07.zip")) << c.name;
        EXPECT_EQ(readFile(inApp(QStringLiteral("module07.exe"))), installed) << c.name;
        EXPECT_TRUE(db.auditTexts().isEmpty()) << c.name;
        EXPECT_TRUE(messages().isEmpty()) << c.name;
    }
}

TEST_F(ModuleUpdateTest, FailedUpdateLeavesTheInstalledModuleWhole)
{
    const updatesig::KeyPair key = updatesig::generateKeyPair();
    const updatesig::KeyPair other = updatesig::generateKeyPair();
    const QString publicKey = QString::fromLatin1(key.publicKey.toBase64());
    const QByteArray fresh = moduleBytes(QStringLiteral("7.06.0006"));
    const QByteArray packed = zlibCompress(fresh);
    struct Case
    {
        const char *name;
        bool viaFtp;
        std::function<void()> arrange;
    };
    // Every case must return false with a reason, keep the installed bytes, leave no extra file
    // and add no audit or message row.
    const Case cases[] = {
        {"truncated archive", true,
         [&] {
             // Only the first two thirds of the compressed data are published, with a valid
             // signature over those bytes.
             publish(QStringLiteral("7.06.0006"), packed.first(packed.size() * 2 / 3),
                     key.secretKey);
         }},
        {"archive that is not compressed", true,
         [&] {
             publish(QStringLiteral("7.06.0006"), fresh, key.secretKey);
         }},
        {"archive not on the server", true,
         [&] {
             publish(QStringLiteral("7.06.0006"), packed, key.secretKey);
             putFtpFile("v7/module07.zip", QByteArray());
         }},
        {"archive signed by another key", true,
         [&] {
             publish(QStringLiteral("7.06.0006"), packed, key.secretKey);
             // The archive signature is replaced by one from a different key, so the archive no
             // longer matches the configured public key.
             putFtpFile("v7/module07.zip.sig", signatureLine(packed, other.secretKey));
         }},
        {"archive without signature", true,
         [&] {
             publish(QStringLiteral("7.06.0006"), packed, key.secretKey);
             putFtpFile("v7/module07.zip.sig", QByteArray());
         }},
        {"version file without signature", true,
         [&] {
             publish(QStringLiteral("7.06.0006"), packed, key.secretKey);
             putFtpFile("v7/module07.ver.sig", QByteArray());
         }},
        {"shared module with a bad signature", false,
         [&] {
             makeModule(shared() + QStringLiteral("/module07.exe"), QStringLiteral("7.06.0006"));
             // The signature covers fresh plus one extra byte, so it matches no bytes the shared
             // module holds.
             writeFile(shared() + QStringLiteral("/module07.exe.sig"),
                       signatureLine(fresh + "x", key.secretKey));
         }},
        {"shared module without signature", false,
         [&] {
             makeModule(shared() + QStringLiteral("/module07.exe"), QStringLiteral("7.06.0006"));
         }},
    };
    // The key is set once for all cases; each case chooses FTP or the shared folder.
    source.install.publicKey = publicKey;
    for (const Case &c : cases) {
        // The FTP folder and the shared files are cleared each time so that one case's files
        // cannot satisfy the next.
        clearFtpFolder();
        QFile::remove(shared() + QStringLiteral("/module07.exe"));
        QFile::remove(shared() + QStringLiteral("/module07.exe.sig"));
        makeModule(inApp(QStringLiteral("module07.exe")), QStringLiteral("7.06.0005"));
        const QByteArray installed = readFile(inApp(QStringLiteral("module07.exe")));
        c.arrange();
        source.viaFtp = c.viaFtp;
        QString why;
        EXPECT_FALSE(updateModuleExecutable(QStringLiteral("07"), source, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
        EXPECT_EQ(readFile(inApp(QStringLiteral("module07.exe"))), installed) << c.name;
        EXPECT_EQ(appFiles(), QStringList {"module07.exe"}) << c.name;
        EXPECT_TRUE(db.auditTexts().isEmpty()) << c.name;
        EXPECT_TRUE(messages().isEmpty()) << c.name;
    }
}

TEST_F(ModuleUpdateTest, FailedUpdateReachesTheLauncherWhichStartsTheOldModule)
{
    makeModule(inApp(QStringLiteral("Module07.exe")), QStringLiteral("7.06.0005"));
    const QByteArray installed = readFile(inApp(QStringLiteral("Module07.exe")));
    const QByteArray packed = zlibCompress(moduleBytes(QStringLiteral("7.06.0006")));
    // Half of the archive is published without a signature. With install mode 2 and ftpup set, the
    // launcher is expected to take the update from FTP.
    publish(QStringLiteral("7.06.0006"), packed.first(packed.size() / 2));
    SysInfo.InstallMode = 2;
    SysInfo.AppPath = source.appPath;
    SysInfo.install = source.install;
    AppParams.ftpup = source.ftpServer;
    setModuleUpdater([](const QString &code) { return updateModuleExecutable(code); });

    MessageBoxWatcher boxes;
    EXPECT_FALSE(progexec(QStringLiteral("07")));

    EXPECT_EQ(readFile(inApp(QStringLiteral("Module07.exe"))), installed);
    EXPECT_EQ(startArguments(inApp(QStringLiteral("Module07.exe"))).size(), 1);
    // The failure shows one message box and a failed-run audit row, and ErrInfo names progexec,
    // the code and the archive. The old module is still started.
    EXPECT_EQ(boxes.texts, QStringList {"Modulo no accesible"});
    EXPECT_EQ(db.auditTexts(), QStringList {"Failed run Module 07"});
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("progexec"));
    EXPECT_EQ(ErrInfo.ErrPar, QStringLiteral("07"));
    EXPECT_TRUE(ErrInfo.ErrDesc.contains(QStringLiteral("module07.zip")))
        << ErrInfo.ErrDesc.toStdString();
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(ModuleUpdateTest, ChoicesWhileTheUpdateDownloadsAreIgnored)
{
    // From the throttled server the archive takes over a second, while the
    // tray menu can be used again.
    source.ftpServer = slowFtpServer();
    // Module 05 is installed too, so a second choice has a module it could start.
    makeModule(inApp(QStringLiteral("Module07.exe")), QStringLiteral("7.06.0005"));
    makeModule(inApp(QStringLiteral("Module05.exe")), QStringLiteral("7.06.0005"));
    // Trailing bytes do not stop the program from running.
    const QByteArray fresh = moduleBytes(QStringLiteral("7.06.0006")) + randomBytes(384 * 1024);
    publish(QStringLiteral("7.06.0006"), zlibCompress(fresh));
    SysInfo.InstallMode = 2;
    SysInfo.AppPath = source.appPath;
    SysInfo.install = source.install;
    AppParams.ftpup = source.ftpServer;
    setModuleUpdater([](const QString &code) { return updateModuleExecutable(code); });

    QList<bool> choices;
    QTimer tray;
    tray.setInterval(10);
    // The timer can only fire if events are processed during the download. Once a fetch is
    // waiting, it makes two choices, once: module 07 again and module 05.
    QObject::connect(&tray, &QTimer::timeout, [&] {
        if (FtpFetchesWaiting() > 0 && choices.isEmpty())
            choices << progexec(QStringLiteral("07")) << progexec(QStringLiteral("05"));
    });
    MessageBoxWatcher boxes;
    tray.start();
    EXPECT_TRUE(progexec(QStringLiteral("07")));
    tray.stop();

    // Both choices during the download are refused with false; no box is shown and module 05 is
    // not started.
    EXPECT_EQ(choices, (QList<bool> {false, false}));
    EXPECT_EQ(readFile(inApp(QStringLiteral("Module07.exe"))), fresh);
    EXPECT_EQ(startArguments(inApp(QStringLiteral("Module07.exe"))).size(), 1);
    EXPECT_FALSE(QFile::exists(inApp(QStringLiteral("Module05.exe.args"))));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(u'|').toStdString();
    EXPECT_EQ(db.auditTexts(),
              (QStringList {"Update Module 07 Version: 7.06.0006", "Run Module 07"}));
    EXPECT_EQ(messageTexts(), QStringList {"Actualizado module07 Version: 7.06.0006"});

    // Once the start is over, the next choice starts the module as ever.
    EXPECT_TRUE(progexec(QStringLiteral("05")));
    EXPECT_EQ(startArguments(inApp(QStringLiteral("Module05.exe"))).size(), 1);
}

TEST_F(ModuleUpdateTest, OnlyModuleCodesAreUpdated)
{
    makeModule(shared() + QStringLiteral("/module7.exe"), QStringLiteral("7.06.0005"));
    // Every one of these codes must be refused, including the two-digit "19" and the empty code.
    // module7.exe sits in the shared folder so that accepting "7" would have had something to
    // copy, and the app folder must stay empty.
    for (const char *code : {"7", "19", "../07", "0a", ""}) {
        QString why;
        EXPECT_FALSE(updateModuleExecutable(QLatin1String(code), source, &why)) << code;
    }
    EXPECT_TRUE(appFiles().isEmpty());
}
