// talbase publish and verify against the harness's FTP server, and the
// workstation's own update steps reading what they published.
#include "tests/publish/publishfixture.h"

using namespace publishtest;

namespace {

TEST_F(PublishTest, PublishedFolderVerifiesAndTheWorkstationInstallsIt)
{
    // Strings holding what the record reader would cut, and a statement over lines.
    const QString sql =
        QStringLiteral("-- notices of patch 7.01.06\n"
                       "create table talpub (codigo int not null primary key,\n"
                       "                     texto varchar(80) not null);\n"
                       "insert into talpub values (1, 'uno;\ndos'), (2, 'O''Brien; ñandú');\n");
    // A first publish that sets the patch version explicitly, with module 01 and the system
    // program both stamped 7.06.0007, plus the other system files.
    const ToolRun published = publish(
        QStringList {
            QStringLiteral("--version"), QStringLiteral("7.01.06"), QStringLiteral("--patch"),
            file(QStringLiteral("p.sql"), sql.toUtf8()), QStringLiteral("--module"),
            QStringLiteral("01=") + program(QStringLiteral("m7"), QStringLiteral("7.06.0007")),
            QStringLiteral("--system"), program(QStringLiteral("s7"), QStringLiteral("7.06.0007"))}
        + otherSystemFiles(QStringLiteral("a")));
    ASSERT_EQ(published.status, 0) << published.output.toStdString();
    EXPECT_FALSE(QFile::exists(v7(QStringLiteral("dbcab.db.sig"))));
    // dbcab.db starts with the 7-character patch version and the 8-digit publish date, hence
    // left(15).
    EXPECT_EQ(readFile(v7(QStringLiteral("dbcab.db"))).left(15),
              QByteArray("7.01.06")
                  + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toLatin1());
    // The version file holds the module's version followed by CRLF.
    EXPECT_EQ(readFile(v7(QStringLiteral("module01.ver"))), QByteArray("7.06.0007\r\n"));

    const ToolRun verified =
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), ftpRoot()});
    EXPECT_EQ(verified.status, 0) << verified.output.toStdString();
    // A correct folder is reported in a single line of output.
    EXPECT_EQ(verified.output.trimmed().count(u'\n'), 0) << verified.output.toStdString();
    EXPECT_TRUE(verified.output.contains(QStringLiteral("all correct")));
    // The key may be given as its text, as [Update] PublicKey holds it.
    EXPECT_EQ(
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKey, ftpRoot()}).status,
        0);

    // The patch step: the strings arrive intact.
    ASSERT_TRUE(createDbpatchTable());
    // One below the published 7.01.06, so upddb has that patch to apply.
    AppParams.database = QStringLiteral("7.01.05");
    QString description;
    ASSERT_TRUE(upddb(&description)) << description.toStdString();
    EXPECT_EQ(db.scalar("select texto from talpub where codigo = 1").toString(),
              QStringLiteral("uno;\ndos"));
    EXPECT_EQ(db.scalar("select texto from talpub where codigo = 2").toString(),
              QStringLiteral("O'Brien; ñandú"));
    // The patch step records in gblpar the sequence of the manifest it read, which later publishes
    // must exceed.
    EXPECT_EQ(db.scalar("select valpar from gblpar where nompar = ?", {ReleaseGate::sequenceKey()})
                  .toLongLong(),
              manifest().sequence);

    // The module update and the self-update take the published programs.
    const QString installed = app() + QStringLiteral("/Module01.exe");
    // An older 7.06.0005 program in place gives the module update something to replace.
    ASSERT_TRUE(QFile::copy(program(QStringLiteral("m5"), QStringLiteral("7.06.0005")), installed));
    QString why;
    EXPECT_TRUE(updateModuleExecutable(QStringLiteral("01"), source, &why)) << why.toStdString();
    EXPECT_EQ(filever(installed), QStringLiteral("7.06.0007"));
    MessageBoxWatcher boxes;
    updsysftp(source);
    // The FTP system update prepares seven files in the application folder and shows one message
    // box.
    EXPECT_EQ(preparedSystemFiles().size(), 7);
    EXPECT_EQ(filever(app() + QStringLiteral("/syspatch.01")), QStringLiteral("7.06.0007"));
    EXPECT_EQ(readFile(app() + QStringLiteral("/syspatch.05")),
              QByteArray("Talmeno a syserr.db\n"));
    EXPECT_EQ(boxes.titles.size(), 1);
    EXPECT_TRUE(db.auditTexts().contains(QStringLiteral("Update System Version: 7.06.0007")));

    // A second patch takes the next version by itself.
    const ToolRun second =
        publish({QStringLiteral("--patch"), file(QStringLiteral("p2.sql"), "select 2;")});
    ASSERT_EQ(second.status, 0) << second.output.toStdString();
    EXPECT_TRUE(readFile(v7(QStringLiteral("dbcab.db"))).contains("7.01.07"));
    EXPECT_TRUE(QFile::exists(v7(QStringLiteral("P070107.qry"))));
    // The new manifest's sequence is higher than the one the site stored, so workstations accept
    // it as newer.
    EXPECT_GT(manifest().sequence,
              db.scalar("select valpar from gblpar where nompar = 'updseq'").toLongLong());
    // The second release still verifies against the same public key.
    EXPECT_EQ(
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), ftpRoot()})
            .status,
        0);
}

// Every refused publish must print its reason and "nothing was published", and leave the FTP root
// identical to the snapshot taken before the loop.
TEST_F(PublishTest, RefusalsLeaveTheFolderUnchangedByteForByte)
{
    publishFirstRelease();
    const QString stampless = path(QStringLiteral("noversion"));
    // An empty version gives a copy of the system program that carries no version stamp.
    ASSERT_TRUE(withVersion(systemProgram(), stampless, QString()));
    const QString m7 = program(QStringLiteral("m7"), QStringLiteral("7.06.0007"));
    const QString s7 = program(QStringLiteral("s7"), QStringLiteral("7.06.0007"));
    const QString s8 = program(QStringLiteral("s8"), QStringLiteral("7.06.0008"));
    const QString okSql = file(QStringLiteral("ok.sql"), "select 1;");
    // Worked size: "02 M " (5) + "select '" (8) + 800 x + "';" (2) is 815 bytes, plus the two-byte
    // line break, 817.
    const QString longSql =
        file(QStringLiteral("long.sql"), "select 1;\nselect '" + QByteArray(800, 'x') + "';\n");
    const QString openSql = file(QStringLiteral("open.sql"), "select 'abc;\n");
    const QString notAKey = file(QStringLiteral("notakey"), "hello\n");
    const struct
    {
        const char *what;
        QStringList arguments;
        const char *says;
    } cases[] = {
        {"a patch version not newer",
         {QStringLiteral("--version"), QStringLiteral("7.01.06"), QStringLiteral("--patch"), okSql},
         "patch version 7.01.06 is not newer than 7.01.06"},
        {"a module version not newer",
         {QStringLiteral("--module"), QStringLiteral("01=") + m7},
         "module 01 version 7.06.0007"},
        {"a system version not newer",
         {QStringLiteral("--system"), s7},
         "system version 7.06.0007"},
        {"a record over 800 bytes, later items too",
         {QStringLiteral("--system"), s8, QStringLiteral("--patch"), longSql},
         "statement 2 (line 2) makes a record of 817 bytes, 17 over the 800"},
        {"an unterminated quote", {QStringLiteral("--patch"), openSql}, "never closed"},
        {"a module program without version",
         {QStringLiteral("--module"), QStringLiteral("02=") + stampless},
         "carries no version"},
        {"a system program without version",
         {QStringLiteral("--system"), stampless},
         "carries no version"},
        {"an unknown module code",
         {QStringLiteral("--module"), QStringLiteral("19=") + m7},
         "not a module code"},
    };
    const QMap<QString, QByteArray> before = snapshot(ftpRoot());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = publish(c.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(run.output.contains(QLatin1String(c.says))) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("nothing was published")));
        EXPECT_EQ(snapshot(ftpRoot()), before);
    }
    // Keys that are not a secret key: the public half given by mistake, or anything else.
    for (const auto &[key, says] : {std::pair {publicKeyFile(), "holds the public key"},
                                    std::pair {notAKey, "does not hold a secret signing key"}}) {
        const ToolRun run =
            talbase({QStringLiteral("publish"), QStringLiteral("--key"), key,
                     QStringLiteral("--to"), ftpRoot(), QStringLiteral("--system"), s8});
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(run.output.contains(QLatin1String(says))) << run.output.toStdString();
        EXPECT_EQ(snapshot(ftpRoot()), before);
    }
    // A dry run says what would change and writes nothing.
    const ToolRun dry = publish({QStringLiteral("--system"), s8, QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.status, 0) << dry.output.toStdString();
    EXPECT_TRUE(dry.output.contains(QStringLiteral("would write"))) << dry.output.toStdString();
    EXPECT_TRUE(dry.output.contains(QStringLiteral("syspatch.z01")));
    EXPECT_EQ(snapshot(ftpRoot()), before);

    // An empty folder: the first patch needs its version, the first system every file.
    const QString empty = path(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    // A folder with no previous release has no patch number to continue from.
    const ToolRun noVersion = publish({QStringLiteral("--patch"), okSql}, empty);
    EXPECT_NE(noVersion.status, 0);
    EXPECT_TRUE(noVersion.output.contains(QStringLiteral("give the first patch's --version")));
    // Only pdfw is given; the message lists the five other system files the first system release
    // needs.
    const ToolRun noFiles = publish(
        {QStringLiteral("--system"), s8, QStringLiteral("--file"), QStringLiteral("pdfw=") + okSql},
        empty);
    EXPECT_NE(noFiles.status, 0);
    EXPECT_TRUE(noFiles.output.contains(QStringLiteral(
        "give --file for talbase.dll, talerror.dll, tallng.dll, syserr.db, 7zr.exe")))
        << noFiles.output.toStdString();
    // Neither refused run leaves anything in the empty folder.
    EXPECT_TRUE(snapshot(empty).isEmpty());
    // With files carried over from the previous release, a newer system alone is enough.
    const ToolRun carried = publish({QStringLiteral("--system"), s8});
    EXPECT_EQ(carried.status, 0) << carried.output.toStdString();
    EXPECT_EQ(readFile(v7(QStringLiteral("syspatch.z05"))),
              before.value(QStringLiteral("v7/syspatch.z05")));
    EXPECT_EQ(
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), ftpRoot()})
            .status,
        0);
}

// Each refusal must leave nothing prepared, show no message box, log its reason under
// talmeno.update, and leave installed programs untouched.
TEST_F(PublishTest, WorkstationInstallsNothingFromAnOlderExpiredOrAlteredRelease)
{
    publishFirstRelease();
    const qint64 sequence = manifest().sequence;
    // Counts the messages sent to 02000, where refusals are reported.
    const auto refusalsTold = [this] {
        return messagesTo(QStringLiteral("02000"));
    };

    // A manifest older than one the site has seen: a rolled-back folder.
    db.exec("insert into gblpar (nompar, valpar) values ('updseq', ?)",
            {QString::number(sequence + 10)});
    {
        LogCapture log("talmeno.update");
        MessageBoxWatcher boxes;
        updsysftp(source);
        // Called twice, so the check below can show that repeated refusals are reported to 02000
        // only once.
        updsysftp(source);
        EXPECT_TRUE(preparedSystemFiles().isEmpty());
        EXPECT_TRUE(boxes.titles.isEmpty());
        EXPECT_TRUE(log.text().contains(QStringLiteral("older than manifest")))
            << log.text().toStdString();
        QString why;
        EXPECT_FALSE(updateModuleExecutable(QStringLiteral("01"), source, &why));
        EXPECT_TRUE(why.contains(QStringLiteral("older"))) << why.toStdString();
        EXPECT_FALSE(QFile::exists(app() + QStringLiteral("/module01.exe")));
    }
    // Three manifest audit entries: two from updsysftp and one from updateModuleExecutable.
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Update Manifest")).size(), 3);
    EXPECT_EQ(refusalsTold(), 1); // once a day, however many refusals
    // A refusal does not lower the sequence the site has stored.
    EXPECT_EQ(db.scalar("select valpar from gblpar where nompar = 'updseq'").toLongLong(),
              sequence + 10);

    // An expired manifest, even a newer one.
    db.exec("delete from gblpar where nompar = 'updseq'");
    // --expires 0 publishes a manifest that is already expired when read; verify then fails with
    // status 1.
    ASSERT_EQ(publish({QStringLiteral("--expires"), QStringLiteral("0")}).status, 0);
    {
        LogCapture log("talmeno.update");
        MessageBoxWatcher boxes;
        updsysftp(source);
        EXPECT_TRUE(preparedSystemFiles().isEmpty());
        EXPECT_TRUE(boxes.titles.isEmpty());
        EXPECT_TRUE(log.text().contains(QStringLiteral("expired"))) << log.text().toStdString();
    }
    EXPECT_EQ(refusalsTold(), 2); // another kind of refusal, told of too
    EXPECT_EQ(
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), ftpRoot()})
            .status,
        1);

    // An older signed syspatch.z01 under a newer system.ver: the hash tells.
    const QByteArray older = readFile(v7(QStringLiteral("syspatch.z01")));
    // The newer system publish changes syspatch.z01; putting back the older signed bytes leaves a
    // file whose hash no longer matches the manifest.
    ASSERT_EQ(publish({QStringLiteral("--system"),
                       program(QStringLiteral("s8"), QStringLiteral("7.06.0008"))})
                  .status,
              0);
    ASSERT_TRUE(writeFile(v7(QStringLiteral("syspatch.z01")), older));
    {
        LogCapture log("talmeno.update");
        MessageBoxWatcher boxes;
        updsysftp(source);
        EXPECT_TRUE(preparedSystemFiles().isEmpty())
            << preparedSystemFiles().join(u' ').toStdString();
        EXPECT_TRUE(boxes.titles.isEmpty());
        EXPECT_TRUE(log.text().contains(
            QStringLiteral("syspatch.z01 differs from the file the manifest names")))
            << log.text().toStdString();
    }
    // No system version was installed from the altered folder.
    EXPECT_TRUE(db.auditTexts().filter(QStringLiteral("Update System Version")).isEmpty());
    const ToolRun verified =
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), ftpRoot()});
    EXPECT_EQ(verified.status, 1);
    EXPECT_TRUE(verified.output.contains(QStringLiteral("syspatch.z01: differs from the manifest")))
        << verified.output.toStdString();
    // A later publish does not sign the changed file anew: it refuses to build on it.
    const ToolRun later =
        publish({QStringLiteral("--patch"), file(QStringLiteral("p2.sql"), "select 2;")});
    EXPECT_EQ(later.status, 1);
    EXPECT_TRUE(
        later.output.contains(QStringLiteral("syspatch.z01: differs from the signed manifest")))
        << later.output.toStdString();
    EXPECT_TRUE(
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), ftpRoot()})
            .output.contains(QStringLiteral("syspatch.z01: differs from the manifest")));

    // A site that has read a manifest requires one: the patch step loads nothing without it.
    ASSERT_TRUE(QFile::remove(v7(QLatin1String(kManifestName))));
    // The patch step still returns true but applies nothing: dbpatch stays empty and the audit
    // names the missing manifest.
    ASSERT_TRUE(createDbpatchTable());
    AppParams.database = QStringLiteral("7.01.05");
    QString description;
    EXPECT_TRUE(upddb(&description)) << description.toStdString();
    EXPECT_EQ(db.scalar("select count(*) from dbpatch").toInt(), 0);
    EXPECT_FALSE(db.auditTexts()
                     .filter(QStringLiteral("release.json is missing; this site requires one"))
                     .isEmpty());
}

// A patch for every company: its records are mode D, and the patch step runs
// each once for every active company, the placeholder taking its code.
TEST_F(PublishTest, CompanyPatchRunsOnceForEachActiveCompany)
{
    // Two patch files in one run: the plain patch takes 7.01.06 and the company patch the next
    // number, 7.01.07, whose records are mode D.
    const ToolRun published =
        publish({QStringLiteral("--version"), QStringLiteral("7.01.06"), QStringLiteral("--patch"),
                 file(QStringLiteral("table.sql"),
                      "create table talcia (codcia char(2), nota varchar(20));"),
                 QStringLiteral("--company-patch"),
                 file(QStringLiteral("each.sql"),
                      "-- once for each company\ninsert into talcia values ('%c', 'a;b');\n")});
    ASSERT_EQ(published.status, 0) << published.output.toStdString();
    EXPECT_TRUE(readFile(v7(QStringLiteral("P070107.qry"))).startsWith("01 D insert into talcia"));
    const ToolRun verified =
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), ftpRoot()});
    EXPECT_EQ(verified.status, 0) << verified.output.toStdString();

    ASSERT_TRUE(createDbpatchTable());
    AppParams.database = QStringLiteral("7.01.05");
    QString description;
    ASSERT_TRUE(upddb(&description)) << description.toStdString();
    QStringList rows;
    // The fixture's active companies are 01 and 02; each ran the insert once with its code in
    // place of %c, and 'a;b' arrived intact through its hex form.
    QSqlQuery q = db.exec("select concat(codcia, ' ', nota) from talcia order by codcia");
    while (q.next())
        rows << q.value(0).toString();
    EXPECT_EQ(rows, (QStringList {QStringLiteral("01 a;b"), QStringLiteral("02 a;b")}));

    // Without its placeholder the whole publish is refused.
    const QMap<QString, QByteArray> before = snapshot(ftpRoot());
    // A statement without its placeholder refuses the whole publish and leaves the FTP root
    // unchanged.
    const ToolRun refused = publish({QStringLiteral("--company-patch"),
                                     file(QStringLiteral("none.sql"), "delete from talcia;")});
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("has no company placeholder")))
        << refused.output.toStdString();
    EXPECT_EQ(snapshot(ftpRoot()), before);
}

// A shared update folder (pathup) holds the programs as they are, at its top:
// publish --shared writes that layout and its manifest, and the workstation
// reading the share checks the copies it installs against the manifest.
TEST_F(PublishTest, SharedFolderPublishedWithAManifestIsInstalledFromTheShare)
{
    // The share is the publish target and, further down, the workstation's update source.
    const QString share = path(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    const ToolRun published = publish(
        QStringList {
            QStringLiteral("--shared"), QStringLiteral("--module"),
            QStringLiteral("01=") + program(QStringLiteral("m7"), QStringLiteral("7.06.0007")),
            QStringLiteral("--system"), program(QStringLiteral("s7"), QStringLiteral("7.06.0007"))}
            + otherSystemFiles(QStringLiteral("a")),
        share);
    ASSERT_EQ(published.status, 0) << published.output.toStdString();
    // The names the workstation looks for there; nothing compressed, no v7/.
    const QStringList held = QDir(share).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    // Programs sit at the top under the names the workstation reads, uncompressed, next to the
    // manifest and its signature.
    for (const char *name : {"module01.exe", "talmeno", "syserr.db", "pdfw", "7zr", "release.json",
                             "release.json.sig"})
        EXPECT_TRUE(held.contains(QLatin1String(name))) << name << held.join(u' ').toStdString();
    EXPECT_FALSE(held.contains(QStringLiteral("v7")));
    EXPECT_EQ(readFile(share + QStringLiteral("/syserr.db")), QByteArray("Talmeno a syserr.db\n"));
    // The share's manifest records the system and module versions that were published.
    const auto parsed = parseManifest(readFile(share + QStringLiteral("/release.json")), nullptr);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->systemVersion, QStringLiteral("7.06.0007"));
    EXPECT_EQ(parsed->moduleVersions.value(QStringLiteral("01")), QStringLiteral("7.06.0007"));
    // --shared makes verify check the flat layout instead of v7/.
    const ToolRun verified = talbase({QStringLiteral("verify"), QStringLiteral("--key"),
                                      publicKeyFile(), QStringLiteral("--shared"), share});
    EXPECT_EQ(verified.status, 0) << verified.output.toStdString();
    EXPECT_TRUE(verified.output.contains(QStringLiteral("all correct")));

    // Switches the workstation from FTP to reading the share; the trailing '/' is part of the
    // folder path it uses.
    source.viaFtp = false;
    source.sharedFolder = share + u'/';
    const QString installed = app() + QStringLiteral("/Module01.exe");
    ASSERT_TRUE(QFile::copy(program(QStringLiteral("m5"), QStringLiteral("7.06.0005")), installed));
    QString why;
    EXPECT_TRUE(updateModuleExecutable(QStringLiteral("01"), source, &why)) << why.toStdString();
    EXPECT_EQ(filever(installed), QStringLiteral("7.06.0007"));
    // The module update from the share sends one message to ADMIN.
    EXPECT_EQ(messagesTo(QStringLiteral("ADMIN")), 1);
    {
        MessageBoxWatcher boxes;
        updsysdir(source);
        EXPECT_EQ(boxes.titles.size(), 1);
    }
    // The script installs checked copies kept in the application folder.
    EXPECT_EQ(preparedSystemFiles(),
              (QStringList {QStringLiteral("syspatch.01"), QStringLiteral("syspatch.05"),
                            QStringLiteral("syspatch.06"), QStringLiteral("syspatch.07")}));
    EXPECT_EQ(filever(app() + QStringLiteral("/syspatch.01")), QStringLiteral("7.06.0007"));
    EXPECT_TRUE(db.auditTexts().contains(QStringLiteral("Update System Version: 7.06.0007")));
    // The share is numbered apart from the update server, published on its own.
    EXPECT_EQ(
        db.scalar("select valpar from gblpar where nompar = ?", {ReleaseGate::sharedSequenceKey()})
            .toLongLong(),
        parsed->sequence);
    EXPECT_FALSE(
        db.scalar("select valpar from gblpar where nompar = ?", {ReleaseGate::sequenceKey()})
            .isValid());

    // What the share cannot hold, or holds newer already, is refused, the share unchanged.
    const QMap<QString, QByteArray> before = snapshot(share);
    // A patch is something the share cannot hold; module 7.06.0005 and system 7.06.0007 are not
    // newer than what it holds. Each must fail and leave the share byte-identical.
    for (const QStringList &arguments :
         {QStringList {QStringLiteral("--version"), QStringLiteral("7.01.06"),
                       QStringLiteral("--patch"), file(QStringLiteral("p.sql"), "select 1;")},
          QStringList {QStringLiteral("--module"),
                       QStringLiteral("01=")
                           + program(QStringLiteral("m5"), QStringLiteral("7.06.0005"))},
          QStringList {QStringLiteral("--system"),
                       program(QStringLiteral("s7"), QStringLiteral("7.06.0007"))}}) {
        const ToolRun run = publish(QStringList {QStringLiteral("--shared")} + arguments, share);
        EXPECT_NE(run.status, 0) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("nothing was published")))
            << run.output.toStdString();
        EXPECT_EQ(snapshot(share), before);
    }
}

// The same rollback, expiry and tamper checks as over FTP, but against the shared folder read
// through updsysdir and updateModuleExecutable.
TEST_F(PublishTest, SharedFolderInstallsNothingFromAnOlderExpiredOrAlteredRelease)
{
    const QString share = path(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    const QString m7 = program(QStringLiteral("m7"), QStringLiteral("7.06.0007"));
    const QString s7 = program(QStringLiteral("s7"), QStringLiteral("7.06.0007"));
    ASSERT_EQ(publish(QStringList {QStringLiteral("--shared"), QStringLiteral("--module"),
                                   QStringLiteral("01=") + m7, QStringLiteral("--system"), s7}
                          + otherSystemFiles(QStringLiteral("a")),
                      share)
                  .status,
              0);
    source.viaFtp = false;
    source.sharedFolder = share + u'/';
    const QString installed = app() + QStringLiteral("/Module01.exe");
    const QByteArray m5 = readFile(program(QStringLiteral("m5"), QStringLiteral("7.06.0005")));
    ASSERT_TRUE(writeFile(installed, m5));
    const qint64 sequence =
        parseManifest(readFile(share + QStringLiteral("/release.json")), nullptr)->sequence;
    // A refused module update leaves the installed 7.06.0005 bytes untouched.
    const auto moduleRefused = [&](const char *says) {
        QString why;
        EXPECT_FALSE(updateModuleExecutable(QStringLiteral("01"), source, &why));
        EXPECT_TRUE(why.contains(QLatin1String(says))) << why.toStdString();
        EXPECT_EQ(readFile(installed), m5);
    };
    // A refused system update prepares nothing, shows no box, and logs the given reason.
    const auto systemRefused = [&](const char *says) {
        LogCapture log("talmeno.update");
        MessageBoxWatcher boxes;
        updsysdir(source);
        EXPECT_TRUE(preparedSystemFiles().isEmpty())
            << preparedSystemFiles().join(u' ').toStdString();
        EXPECT_TRUE(boxes.titles.isEmpty());
        EXPECT_TRUE(log.text().contains(QLatin1String(says))) << log.text().toStdString();
    };

    // Older than the share's manifest the site has seen: a share put back.
    db.exec("insert into gblpar (nompar, valpar) values (?, ?)",
            {ReleaseGate::sharedSequenceKey(), QString::number(sequence + 10)});
    systemRefused("older than manifest");
    moduleRefused("older");
    // Two manifest audit entries, one for the system refusal and one for the module refusal.
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Update Manifest")).size(), 2);
    EXPECT_EQ(messagesTo(QStringLiteral("02000")), 1); // once a day for this kind

    // Expired.
    db.exec("delete from gblpar where nompar = ?", {ReleaseGate::sharedSequenceKey()});
    ASSERT_EQ(
        publish({QStringLiteral("--shared"), QStringLiteral("--expires"), QStringLiteral("0")},
                share)
            .status,
        0);
    systemRefused("expired");
    moduleRefused("expired");
    EXPECT_EQ(messagesTo(QStringLiteral("02000")), 2);

    // An older signed program under a newer manifest: the hash of the copy tells.
    ASSERT_EQ(
        publish({QStringLiteral("--shared"), QStringLiteral("--module"),
                 QStringLiteral("01=") + program(QStringLiteral("m8"), QStringLiteral("7.06.0008")),
                 QStringLiteral("--system"),
                 program(QStringLiteral("s8"), QStringLiteral("7.06.0008"))},
                share)
            .status,
        0);
    ASSERT_TRUE(writeFile(share + QStringLiteral("/talmeno"), readFile(s7)));
    ASSERT_TRUE(writeFile(share + QStringLiteral("/module01.exe"), readFile(m7)));
    systemRefused("talmeno differs from the file the manifest names");
    const ToolRun verified = talbase({QStringLiteral("verify"), QStringLiteral("--key"),
                                      publicKeyFile(), QStringLiteral("--shared"), share});
    EXPECT_EQ(verified.status, 1);
    // verify reports both the hash mismatch and the version stamp inside the file against the
    // manifest's version.
    for (const char *expected :
         {"talmeno: differs from the manifest",
          "talmeno: holds version \"7.06.0007\", the manifest says \"7.06.0008\""})
        EXPECT_TRUE(verified.output.contains(QLatin1String(expected)))
            << expected << "\n"
            << verified.output.toStdString();
    moduleRefused("module01.exe differs from the file the manifest names");
    EXPECT_TRUE(db.auditTexts().filter(QStringLiteral("Update System Version")).isEmpty());

    // A site that has read the share's manifest requires one there.
    ASSERT_TRUE(QFile::remove(share + QStringLiteral("/release.json")));
    QString why;
    EXPECT_FALSE(updateModuleExecutable(QStringLiteral("01"), source, &why));
    EXPECT_EQ(why, share + QStringLiteral("/release.json is missing; this site requires one"));
    EXPECT_EQ(readFile(installed), m5);
}

// One run of verify must list every problem, each prefixed by its file name, and exit 1.
TEST_F(PublishTest, VerifyNamesEachProblemByFile)
{
    publishFirstRelease();
    // One extra byte changes the hash and also makes the archive fail to expand.
    ASSERT_TRUE(writeFile(v7(QStringLiteral("module01.zip")),
                          readFile(v7(QStringLiteral("module01.zip"))) + 'x'));
    ASSERT_TRUE(QFile::remove(v7(QStringLiteral("syspatch.z07"))));
    ASSERT_TRUE(writeFile(v7(QStringLiteral("stray.txt")), "?"));
    // Record 2 repeats position 01, record 3 is mode D without %, and the trailing "select 3" has
    // no ';' to end a record.
    ASSERT_TRUE(writeFile(v7(QStringLiteral("P070106.qry")),
                          "01 M select 1;\r\n01 M select 2;\r\n02 D delete from t;\r\nselect 3"));
    const ToolRun run =
        talbase({QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), ftpRoot()});
    EXPECT_EQ(run.status, 1);
    for (const char *expected :
         {"module01.zip: differs from the manifest", "module01.zip: does not expand",
          "syspatch.z07: named by the manifest but missing",
          "syspatch.z07: missing: a system update", "stray.txt: not in the manifest",
          "P070106.qry: record 2: position 01 comes twice",
          "P070106.qry: record 3: a command for every company (D) without its % placeholder",
          "P070106.qry: ends with bytes without \";\""})
        EXPECT_TRUE(run.output.contains(QLatin1String(expected))) << expected << "\n"
                                                                  << run.output.toStdString();

    // Another key: the signature does not hold.
    const ToolRun other = talbase({QStringLiteral("keygen"), path(QStringLiteral("other"))});
    ASSERT_EQ(other.status, 0);
    const ToolRun wrongKey = talbase({QStringLiteral("verify"), QStringLiteral("--key"),
                                      path(QStringLiteral("other/update.pub")), ftpRoot()});
    EXPECT_EQ(wrongKey.status, 1);
    EXPECT_TRUE(
        wrongKey.output.contains(QStringLiteral("release.json: the signature does not match")))
        << wrongKey.output.toStdString();
}

// A workstation fetching again and again over FTP while a publish uploads
// over FTP: every file it gets is whole, and a new manifest only ever names
// files already in place.
TEST_F(PublishTest, ReaderDuringAnFtpPublishNeverSeesHalfARelease)
{
    publishFirstRelease();
    const ReleaseManifest first = manifest();
    // Large enough that the upload takes a while: incompressible bytes.
    QStringList files;
    // Three 24 MiB random files keep the upload running long enough for many rounds to overlap it.
    for (const char *name : {"syserr.db", "pdfw", "7zr"})
        files << QStringLiteral("--file")
              << QLatin1String(name) + u'='
                + file(QLatin1String(name), randomBytes(24 * 1024 * 1024));
    QProcess publisher;
    // The FTP password reaches the tool through TALBASE_FTP_PASSWORD, while the URL carries only
    // user and server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TALBASE_FTP_PASSWORD"), ftpPassword());
    publisher.setProcessEnvironment(environment);
    publisher.setProcessChannelMode(QProcess::MergedChannels);
    const QString url = QStringLiteral("ftp://%1@%2/").arg(ftpUser(), ftpServer());
    publisher.start(QStringLiteral(TALBASE_TOOL),
                    QStringList {QStringLiteral("publish"), QStringLiteral("--key"),
                                 secretKeyFile(), QStringLiteral("--to"), url,
                                 QStringLiteral("--system"),
                                 program(QStringLiteral("s8"), QStringLiteral("7.06.0008"))}
                        + files);
    ASSERT_TRUE(publisher.waitForStarted());

    FtpConnection ftp(ftpServer(), SysInfo.install);
    const QString local = path(QStringLiteral("fetched"));
    // The small files at every round, one of the large ones in turn.
    const QStringList large = {QStringLiteral("syspatch.z05"), QStringLiteral("syspatch.z06"),
                               QStringLiteral("syspatch.z07")};
    int sawNew = 0;
    QList<std::pair<QString, QByteArray>> underOld; // what was fetched under the old manifest
    bool finished = false;
    // finished is read before the round, so after the publisher exits one more round runs against
    // the final state; 400 rounds caps the loop.
    for (int round = 0; round < 400 && !finished; ++round) {
        finished = publisher.state() == QProcess::NotRunning; // one last round after the end
        ASSERT_TRUE(ftp.get(QStringLiteral("v7/release.json"), local));
        const QByteArray json = readFile(local);
        ASSERT_TRUE(ftp.get(QStringLiteral("v7/release.json.sig"), local));
        // An unusable pair (manifest and signature from different moments) is skipped, as a
        // workstation would read the pair again.
        const auto seen = checkedManifest(json, readFile(local), publicKey, nullptr);
        if (!seen)
            continue; // between the manifest and its signature: a workstation reads the pair again
        const bool isNew = seen->sequence > first.sequence;
        sawNew += isNew;
        // round % 3 rotates which large file is fetched, so all three are watched over the rounds.
        const QStringList watched = {QStringLiteral("system.ver"), QStringLiteral("syspatch.z01"),
                                     large[round % large.size()]};
        for (const QString &name : watched) {
            ASSERT_TRUE(ftp.get(QStringLiteral("v7/") + name, local));
            const ReleaseFile got = releaseFileOf(readFile(local));
            const ReleaseFile inSeen = seen->files.value(name);
            // Under the new manifest, a hash differing from it would mean the manifest was
            // uploaded before the file it names.
            if (isNew)
                EXPECT_EQ(got.sha256, inSeen.sha256)
                    << name.toStdString() << " not in place before the manifest naming it";
            else
                underOld.append({name, got.sha256});
        }
    }
    // The publisher may still be running after 400 rounds, so wait up to 120 s for it.
    ASSERT_TRUE(publisher.state() == QProcess::NotRunning || publisher.waitForFinished(120000));
    EXPECT_EQ(publisher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(publisher.exitCode(), 0) << publisher.readAll().toStdString();
    EXPECT_GT(sawNew, 0);
    // Under the old manifest: the old file or the new one, whole (its hash
    // then differs, and the workstation waits for its next start).
    const ReleaseManifest last = manifest();
    // Each file fetched under the old manifest must equal either the first or the last release's
    // version; anything else arrived half-written.
    for (const auto &[name, sha] : std::as_const(underOld))
        EXPECT_TRUE(sha == first.files.value(name).sha256 || sha == last.files.value(name).sha256)
            << name.toStdString() << " arrived partly";
    // Whole new files once done, and no temporary name left behind.
    for (const QString &name :
         QDir(ftpRoot() + QStringLiteral("/v7")).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
    EXPECT_EQ(readFile(v7(QStringLiteral("system.ver"))), QByteArray("7.06.0008\r\n"));
    // verify runs over FTP with the same environment, so it gets the password too.
    const ToolRun verified = talbase(
        {QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile(), url}, environment);
    EXPECT_EQ(verified.status, 0) << verified.output.toStdString();
}

} // namespace
