// What talbase publish trusts: only the files its key signed; a folder
// without such a manifest only when told; one publish at a time; an
// interrupted publish finished once by the next; FTPS through the
// workstation's own FTP layer.
#include "tests/publish/publishfixture.h"
#include "tests/update/tlsftpserver.h"
#include "update/updatesource.h"

#include <QLockFile>
#include <QSysInfo>

using namespace publishtest;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QString v7In(const QString &root, const QString &name)
{
    return root + QStringLiteral("/v7/") + name;
}

// The id of a process that has ended.
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    const qint64 id = process.processId();
    process.waitForFinished();
    return id;
}

int occurrences(const QByteArray &text, const QByteArray &part)
{
    return int(text.count(part));
}

TEST_F(PublishTest, PublishBuildsOnlyOnTheFilesItsKeySigned)
{
    publishFirstRelease();
    const QString p2 = file(s("p2.sql"), "select 2;");
    const QByteArray catalogue = readFile(v7(s("dbcab.db")));
    const struct
    {
        const char *what;
        std::function<void()> plant;
        QStringList says;
    } plants[] = {
        {"a planted patch with its catalogue line",
         [&] {
             writeFile(v7(s("P070202.qry")), "01 M delete from usuarios;\r\n");
             writeFile(v7(s("dbcab.db")), catalogue + "7.02.0220260101P070202;\r\n");
         },
         {s("P070202.qry: not in the signed manifest"),
          s("dbcab.db: differs from the signed manifest")}},
        {"a planted module",
         [&] {
             writeFile(v7(s("module09.zip")), readFile(v7(s("module01.zip"))));
             writeFile(v7(s("module09.ver")), "9.99.9999\r\n");
         },
         {s("module09.zip: not in the signed manifest"),
          s("module09.ver: not in the signed manifest")}},
        {"a replaced helper program",
         [&] { writeFile(v7(s("syspatch.z06")), "#!/bin/sh\nrm -rf ~\n"); },
         {s("syspatch.z06: differs from the signed manifest")}},
        {"a signed file removed",
         [&] { QFile::remove(v7(s("syspatch.z07"))); },
         {s("syspatch.z07: named by the signed manifest but missing")}},
    };
    const QMap<QString, QByteArray> clean = snapshot(ftpRoot());
    for (const QString &root : {ftpRoot(), ftpUrl()}) {
        for (const auto &c : plants) {
            SCOPED_TRACE(root.toStdString() + ": " + c.what);
            restore(ftpRoot(), clean);
            c.plant();
            const QMap<QString, QByteArray> planted = snapshot(ftpRoot());
            const ToolRun run = publish({s("--patch"), p2}, root);
            EXPECT_EQ(run.status, 1) << run.output.toStdString();
            for (const QString &says : c.says)
                EXPECT_TRUE(run.output.contains(says)) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains(s("--adopt NAME")));
            EXPECT_EQ(snapshot(ftpRoot()), planted);
        }
    }

    // Taking files in is an act of its own that names each of them.
    restore(ftpRoot(), clean);
    writeFile(v7(s("module09.zip")), readFile(v7(s("module01.zip"))));
    writeFile(v7(s("module09.ver")), readFile(v7(s("module01.ver"))));
    const QMap<QString, QByteArray> planted = snapshot(ftpRoot());
    const struct
    {
        const char *what;
        QStringList arguments;
        const char *says;
    } refusals[] = {
        {"one of the two adopted",
         {s("--adopt"), s("module09.zip")},
         "module09.ver: not in the signed manifest"},
        {"adopted along with a patch",
         {s("--adopt"), s("module09.zip"), s("--adopt"), s("module09.ver"), s("--patch"), p2},
         "--adopt is a publish of its own"},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.what);
        const ToolRun run = publish(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.output.contains(QLatin1String(c.says))) << run.output.toStdString();
        EXPECT_EQ(snapshot(ftpRoot()), planted);
    }
    const ToolRun adopted =
        publish({s("--adopt"), s("module09.zip"), s("--adopt"), s("module09.ver")}, ftpUrl());
    ASSERT_EQ(adopted.status, 0) << adopted.output.toStdString();
    EXPECT_TRUE(adopted.output.contains(s("signed as it is now: ") + ftpUrl().chopped(1)
                                        + s("/v7/module09.zip")))
        << adopted.output.toStdString();
    EXPECT_EQ(manifest().moduleVersions.value(s("09")), s("7.06.0007"));
    EXPECT_EQ(verify().status, 0) << verify().output.toStdString();
    const ToolRun next = publish({s("--patch"), p2});
    EXPECT_EQ(next.status, 0) << next.output.toStdString();
}

TEST_F(PublishTest, APlantedProgramInASharedFolderIsNotSigned)
{
    const QString share = path(s("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_EQ(publish(QStringList {s("--shared"), s("--system"), program(s("s7"), s("7.06.0007"))}
                          + otherSystemFiles(s("a")),
                      share)
                  .status,
              0);
    ASSERT_TRUE(QFile::copy(program(s("m9"), s("9.99.9999")), share + s("/module09.exe")));
    const QMap<QString, QByteArray> planted = snapshot(share);
    const ToolRun run =
        publish({s("--shared"), s("--module"), s("01=") + program(s("m8"), s("7.06.0008"))}, share);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.contains(s("module09.exe: not in the signed manifest")))
        << run.output.toStdString();
    EXPECT_EQ(snapshot(share), planted);
}

TEST_F(PublishTest, AManifestDeletedFromTheFolderDoesNotMakeItsFilesTrusted)
{
    const QString s8 = program(s("s8"), s("7.06.0008"));
    const struct
    {
        const char *what;
        QStringList removed;
        const char *note;
    } cases[] = {
        {"the signature deleted",
         {s("release.json.sig")},
         "release.json is not one this key signed"},
        {"the manifest deleted", {s("release.json")}, "release.json is missing"},
        {"both deleted", {s("release.json"), s("release.json.sig")}, "release.json is missing"},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = path(QStringLiteral("root%1").arg(++number));
        ASSERT_TRUE(QDir().mkpath(root));
        publishFirstRelease(root);
        const QByteArray signedZip = readFile(v7In(root, s("module01.zip")));
        for (const QString &name : c.removed)
            ASSERT_TRUE(QFile::remove(v7In(root, name)));
        ASSERT_TRUE(writeFile(v7In(root, s("module01.zip")), "planted"));
        const QMap<QString, QByteArray> planted = snapshot(root);
        const ToolRun refused = publish({s("--system"), s8}, root);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.output.contains(s("module01.zip: differs from the signed manifest")))
            << refused.output.toStdString();
        EXPECT_TRUE(refused.output.contains(QLatin1String(c.note))) << refused.output.toStdString();
        EXPECT_EQ(snapshot(root), planted);
        // The signed file back: the publish builds on the manifest its key kept.
        ASSERT_TRUE(writeFile(v7In(root, s("module01.zip")), signedZip));
        const ToolRun built = publish({s("--system"), s8}, root);
        EXPECT_EQ(built.status, 0) << built.output.toStdString();
        EXPECT_EQ(verify(root).status, 0) << verify(root).output.toStdString();
    }

    // Where nothing this key signed is known, files are signed as they are
    // only when the administrator says this is a first publish.
    const QString root = path(s("root1"));
    const QStringList elsewhere = {s("--record"), path(s("another-record"))};
    ASSERT_TRUE(QFile::remove(v7In(root, s("release.json.sig"))));
    const QMap<QString, QByteArray> before = snapshot(root);
    const ToolRun unsignedFolder = publish(elsewhere, root);
    EXPECT_EQ(unsignedFolder.status, 1);
    EXPECT_TRUE(
        unsignedFolder.output.contains(s("holds update files but no manifest this key signed")))
        << unsignedFolder.output.toStdString();
    EXPECT_EQ(snapshot(root), before);
    const ToolRun first = publish(elsewhere + QStringList {s("--first-publish")}, root);
    ASSERT_EQ(first.status, 0) << first.output.toStdString();
    for (const char *name : {"dbcab.db", "module01.zip", "syspatch.z01", "system.ver"})
        EXPECT_TRUE(first.output.contains(s("signed as it is now: ") + v7In(root, s(name))))
            << name << first.output.toStdString();
    const ToolRun again = publish(elsewhere + QStringList {s("--first-publish")}, root);
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.output.contains(s("already holds a manifest this key signed")))
        << again.output.toStdString();
}

// A publish that stopped half-way (a write refused, a rename the server
// refused) leaves its release in the record; the same command run again
// finishes that release, so each patch is published, and run, once.
TEST_F(PublishTest, AnInterruptedPublishIsFinishedOnceByItsRerun)
{
    publishFirstRelease();
    const QString once = file(s("once.sql"),
                              "create table if not exists talonce (n int);\n"
                              "insert into talonce values (1);\n");
    const QStringList command = {s("--patch"), once, s("--module"),
                                 s("02=") + program(s("m8"), s("7.06.0008"))};
    // Locally: the module's archive cannot go into place; its .ver already has.
    ASSERT_TRUE(QDir().mkpath(v7(s("module02.zip/in-the-way"))));
    const ToolRun stopped = publish(command);
    EXPECT_EQ(stopped.status, 1) << stopped.output.toStdString();
    EXPECT_TRUE(QFile::exists(v7(s("module02.ver"))));
    ASSERT_TRUE(QDir(v7(s("module02.zip"))).removeRecursively());
    const ToolRun finished = publish(command);
    ASSERT_EQ(finished.status, 0) << finished.output.toStdString();
    EXPECT_TRUE(finished.output.contains(s("finished the interrupted publish")))
        << finished.output.toStdString();
    EXPECT_TRUE(finished.output.contains(s("nothing more to publish")));
    const QByteArray catalogue = readFile(v7(s("dbcab.db")));
    EXPECT_EQ(occurrences(catalogue, "P070107;"), 1) << catalogue.toStdString();
    EXPECT_EQ(occurrences(catalogue, "7.01.08"), 0) << catalogue.toStdString();
    EXPECT_EQ(manifest().moduleVersions.value(s("02")), s("7.06.0008"));
    EXPECT_EQ(verify().status, 0) << verify().output.toStdString();

    // Over FTPS: the server refuses to rename the signature into place, after
    // the manifest went in; the upload under its temporary name is removed.
    TlsFtpServer server(TlsFtpServer::Ftps, true, s("release.json.sig"));
    ASSERT_TRUE(server.isRunning());
    const QString ftps = ftpUrl(s("ftps"), server.server());
    const QString twice = file(s("twice.sql"), "insert into talonce values (2);\n");
    const QStringList overFtps = {s("--ca-file"), server.caFile(), s("--patch"), twice};
    const QByteArray signature = readFile(v7(s("release.json.sig")));
    const ToolRun refused = publish(overFtps, ftps);
    EXPECT_EQ(refused.status, 1) << refused.output.toStdString();
    EXPECT_EQ(readFile(v7(s("release.json.sig"))), signature);
    for (const QString &name : QDir(v7(QString())).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
    const ToolRun rerun = publish(overFtps, ftps);
    ASSERT_EQ(rerun.status, 0) << rerun.output.toStdString();
    EXPECT_TRUE(rerun.output.contains(s("finished the interrupted publish")));
    EXPECT_EQ(occurrences(readFile(v7(s("dbcab.db"))), "7.01.08"), 1);
    EXPECT_EQ(occurrences(readFile(v7(s("dbcab.db"))), "7.01.09"), 0);
    EXPECT_EQ(verify().status, 0) << verify().output.toStdString();

    // The workstation runs each statement once.
    ASSERT_TRUE(createDbpatchTable());
    AppParams.database = s("7.01.05");
    QString description;
    ASSERT_TRUE(upddb(&description)) << description.toStdString();
    EXPECT_EQ(db.scalar("select count(*) from talonce where n = 1").toInt(), 1);
    EXPECT_EQ(db.scalar("select count(*) from talonce where n = 2").toInt(), 1);
}

TEST_F(PublishTest, LeftoversOfAnInterruptedPublishAreRemovedNotSigned)
{
    publishFirstRelease();
    for (const char *name : {".dbcab.db.publish-99999", ".release.json.publish-1"})
        ASSERT_TRUE(writeFile(v7(s(name)), "half a file"));
    const ToolRun run = publish({s("--patch"), file(s("p2.sql"), "select 2;")}, ftpUrl());
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(s("left by an interrupted publish")))
        << run.output.toStdString();
    EXPECT_EQ(QDir(v7(QString())).entryList({s(".*")}, QDir::Files | QDir::Hidden), QStringList());
    for (const QString &name : manifest().files.keys())
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
    EXPECT_EQ(verify().status, 0) << verify().output.toStdString();
}

TEST_F(PublishTest, OnePublishAtATimePerFolder)
{
    publishFirstRelease();
    const QString p2 = file(s("p2.sql"), "select 2;");
    {
        // Another publish of this machine, alive.
        QLockFile held(ftpRoot() + s("/.talbase.publish-lock"));
        ASSERT_TRUE(held.tryLock(0));
        const QMap<QString, QByteArray> before = snapshot(ftpRoot());
        for (const QString &root : {ftpRoot(), ftpUrl()}) {
            SCOPED_TRACE(root.toStdString());
            const ToolRun run = publish({s("--patch"), p2}, root);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.output.contains(s("another publish"))) << run.output.toStdString();
            EXPECT_EQ(snapshot(ftpRoot()), before);
        }
    }

    // Locks whose publish has ended are taken over; a live one elsewhere is not.
    const QString host = QSysInfo::machineHostName();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 ended = endedProcessId();
    const struct
    {
        const char *what;
        QString root;
        std::function<void()> leave;
        bool taken;
    } locks[] = {
        {"a lock file of an ended process", ftpRoot(),
         [&] {
             writeFile(ftpRoot() + s("/.talbase.publish-lock"),
                       QStringLiteral("%1\ntalbase\n%2\n").arg(ended).arg(host).toUtf8());
         },
         true},
        {"an FTP lock of an ended process here", ftpUrl(),
         [&] {
             QDir().mkpath(ftpRoot() + s("/.talbase.publish-lock"));
             writeFile(ftpRoot() + s("/.talbase.publish-lock/owner"),
                       QStringLiteral("%1\n%2\n%3\n").arg(host).arg(ended).arg(now).toUtf8());
         },
         true},
        {"an FTP lock of another machine, abandoned", ftpUrl(),
         [&] {
             QDir().mkpath(ftpRoot() + s("/.talbase.publish-lock"));
             writeFile(ftpRoot() + s("/.talbase.publish-lock/owner"),
                       QStringLiteral("elsewhere\n4242\n%1\n").arg(now - 31 * 60).toUtf8());
         },
         true},
        {"an FTP lock of another machine, recent", ftpUrl(),
         [&] {
             QDir().mkpath(ftpRoot() + s("/.talbase.publish-lock"));
             writeFile(ftpRoot() + s("/.talbase.publish-lock/owner"),
                       QStringLiteral("elsewhere\n4242\n%1\n").arg(now - 60).toUtf8());
         },
         false},
    };
    for (const auto &c : locks) {
        SCOPED_TRACE(c.what);
        c.leave();
        const QByteArray catalogue = readFile(v7(s("dbcab.db")));
        const ToolRun run = publish({s("--patch"), p2}, c.root);
        if (c.taken) {
            EXPECT_EQ(run.status, 0) << run.output.toStdString();
            EXPECT_FALSE(QFileInfo::exists(ftpRoot() + s("/.talbase.publish-lock")));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.output.contains(s("another publish (process 4242 on elsewhere")))
                << run.output.toStdString();
            EXPECT_EQ(readFile(v7(s("dbcab.db"))), catalogue);
        }
        QFile::remove(ftpRoot() + s("/.talbase.publish-lock/owner"));
        QDir(ftpRoot()).rmdir(s(".talbase.publish-lock"));
        QFile::remove(ftpRoot() + s("/.talbase.publish-lock"));
    }

    // Two at once, one local and one over FTP: each either publishes its own
    // patch under a code of its own, or is refused; the folder stays whole.
    const qint64 sequence = manifest().sequence;
    QProcess local;
    QProcess remote;
    const auto start = [&](QProcess &process, const QString &root, const char *sql) {
        process.setProcessEnvironment(ftpEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(
            QStringLiteral(TALBASE_TOOL),
            {s("publish"), s("--key"), secretKeyFile(), s("--to"), root, s("--patch"),
             file(QString::fromLatin1(sql), QByteArray("insert into t values ('") + sql + "');")});
    };
    start(local, ftpRoot(), "local.sql");
    start(remote, ftpUrl(), "remote.sql");
    ASSERT_TRUE(local.waitForFinished(120000));
    ASSERT_TRUE(remote.waitForFinished(120000));
    const QByteArray said = local.readAll() + remote.readAll();
    const int published = (local.exitCode() == 0) + (remote.exitCode() == 0);
    EXPECT_GE(published, 1) << said.toStdString();
    for (QProcess *process : {&local, &remote}) {
        if (process->exitCode() != 0) {
            EXPECT_TRUE(said.contains("another publish")) << said.toStdString();
        }
    }
    QByteArray patches;
    for (const QString &name : QDir(v7(QString())).entryList({s("P*.qry")}, QDir::Files))
        patches += readFile(v7(name));
    EXPECT_EQ(occurrences(patches, "insert into t values"), published) << patches.toStdString();
    EXPECT_GT(manifest().sequence, sequence);
    EXPECT_EQ(verify().status, 0) << verify().output.toStdString();
}

// A workstation takes a manifest of the number it accepted only when it is
// that very manifest: another one signed under the same number is refused.
TEST_F(PublishTest, TheWorkstationRefusesAnotherManifestUnderTheNumberItAccepted)
{
    publishFirstRelease();
    FtpConnection ftp(ftpServer(), SysInfo.install);
    const auto gate = [&] {
        return std::make_unique<ReleaseGate>(publicKey, gateFetch(ftp), QLatin1String(DbConn1));
    };
    ASSERT_TRUE(gate()->inForce());
    const QByteArray json = readFile(v7(s("release.json")));
    const QByteArray signature = readFile(v7(s("release.json.sig")));
    ReleaseManifest other = manifest();
    other.expires = other.expires.addDays(1);
    const QByteArray secretKey = QByteArray::fromBase64(readFile(secretKeyFile()).trimmed());
    const QByteArray otherJson = manifestJson(other);
    ASSERT_TRUE(writeFile(v7(s("release.json")), otherJson));
    ASSERT_TRUE(writeFile(v7(s("release.json.sig")),
                          updatesig::signDetached(otherJson, secretKey).toBase64() + '\n'));
    const auto refused = gate();
    EXPECT_TRUE(refused->refused());
    EXPECT_TRUE(refused->refusal().contains(s("same number, other contents")))
        << refused->refusal().toStdString();
    // That very manifest again is taken, however often.
    ASSERT_TRUE(writeFile(v7(s("release.json")), json));
    ASSERT_TRUE(writeFile(v7(s("release.json.sig")), signature));
    EXPECT_TRUE(gate()->inForce());
    EXPECT_TRUE(gate()->inForce());
}

TEST_F(PublishTest, PublishOverFtpsChecksTheServerAndSendsNothingInClear)
{
    TlsFtpServer server(TlsFtpServer::Ftps, true);
    ASSERT_TRUE(server.isRunning());
    const QString ftps = ftpUrl(s("ftps"), server.server());
    const QString p1 = file(s("p1.sql"), "select 1;");
    const QStringList first = {s("--version"), s("7.01.06"), s("--patch"), p1};

    const ToolRun untrusted =
        publish(QStringList {s("--ca-file"), server.otherCaFile()} + first, ftps);
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_TRUE(untrusted.output.contains(s("nothing was published"))
                || untrusted.output.contains(s("cannot")))
        << untrusted.output.toStdString();
    EXPECT_TRUE(snapshot(ftpRoot()).isEmpty());

    TlsFtpServer plain(TlsFtpServer::Plain, true);
    ASSERT_TRUE(plain.isRunning());
    EXPECT_EQ(publish(QStringList {s("--ca-file"), server.caFile()} + first,
                      ftpUrl(s("ftps"), plain.server()))
                  .status,
              1);
    EXPECT_TRUE(plain.clearBeyondTheStart().filter(s("USER")).isEmpty());
    EXPECT_TRUE(snapshot(ftpRoot()).isEmpty());

    const ToolRun published = publish(QStringList {s("--ca-file"), server.caFile()} + first, ftps);
    ASSERT_EQ(published.status, 0) << published.output.toStdString();
    EXPECT_TRUE(server.clearBeyondTheStart().isEmpty())
        << server.clearBeyondTheStart().join(u' ').toStdString();
    EXPECT_TRUE(server.commands().contains(s("tls STOR")));
    const ToolRun verified = verify(ftps, {s("--ca-file"), server.caFile()});
    EXPECT_EQ(verified.status, 0) << verified.output.toStdString();
}

} // namespace
