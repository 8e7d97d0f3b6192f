/*
 * Runs the whole patch step against a test database and an FTP folder. upddb reads the installed
 * version, fetches the signed catalogue and the patch files it lists, loads their records into
 * dbpatch rows, applies the waiting rows, and raises the version to the last applied code and
 * position. The fixture sets the SysInfo and AppParams globals the step reads: server, encoded
 * account, public key, user. Concurrency tests start upddb_worker processes, find their statements
 * in the server's process list, and hold them on a named lock the test owns. They then kill them
 * or let two run at once, and check that every row's effect and mark land exactly once, with
 * tallock claims deciding who runs.
 */
#include "base/connections.h"
#include "base/signature.h"
#include "base/textcodec.h"
#include "core/claims.h"
#include "core/dbtables.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "platform/processinfo.h"
#include "tests/support/testdb.h"
#include "tests/update/patchtestutil.h"
#include "tests/update/tlsftpserver.h"
#include "update/dbupdate.h"
#include "update/patchretry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <optional>

using namespace patchtest;

namespace {

// The test's update-signing key: a site without one installs no patch.
const updatesig::KeyPair &testKey()
{
    // The key pair is generated once per test process. Every file signed in this run therefore
    // verifies against the key that SetUp installs.
    static const updatesig::KeyPair key = updatesig::generateKeyPair();
    return key;
}

QString testPublicKey()
{
    return QString::fromLatin1(testKey().publicKey.toBase64());
}

// Puts a file on the server with its signature by the test's key beside it.
bool putSignedFile(const QString &relative, const QByteArray &data)
{
    // The signature file is Base64 text with one trailing '\n', a form verifyDetached accepts.
    return putFtpFile(relative, data)
        && putFtpFile(relative + QStringLiteral(".sig"),
                      updatesig::signDetached(data, testKey().secretKey).toBase64() + '\n');
}

QByteArray patchFile(const QString &code, int rows)
{
    QByteArray text;
    for (int i = 1; i <= rows; ++i) {
        const QByteArray pos = QByteArray::number(i).rightJustified(2, '0');
        text += pos + " M insert into applied values ('" + code.toLatin1() + '.' + pos + "');\r\n";
    }
    return text;
}

class PatchStepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SetUp clears the FTP folder, then opens the session connections before creating dbpatch
        // and applied. The server address goes both into gblpar and into AppParams.ftpup. The
        // version is set last to 7.01.05, so a catalogue entry 7.01.06 counts as newer.
        ASSERT_TRUE(db.isReady());
        ASSERT_FALSE(ftpRoot().isEmpty()) << "no FTP server";
        clearFtpFolder();
        db.openSessionConnections();
        ASSERT_TRUE(createDbpatchTable());
        db.exec("create table applied (v varchar(40)) engine=InnoDB");
        db.exec("update gblpar set valpar = ? where nompar = 'ftpup'", {ftpServer()});
        SysInfo.install.ftpUserEncoded = EncodeText(ftpUser());
        SysInfo.install.ftpPasswordEncoded = EncodeText(ftpPassword());
        SysInfo.install.publicKey = testPublicKey();
        SysInfo.userid = QStringLiteral("MORTE");
        SysInfo.usrnom = QStringLiteral("Marta Ortega");
        AppParams.ftpup = ftpServer();
        setVersion("7.01.05");
    }
    void TearDown() override { closeSessionConnections(); }

    void setVersion(const QString &version)
    {
        db.exec("update gblpar set valpar = ? where nompar = 'database'", {version});
        // The stored version and the in-memory AppParams.database are kept equal here.
        // VersionIsReadAgainOnceTheClaimIsHeld sets them apart on purpose.
        AppParams.database = version;
    }
    QString version() const
    {
        return db.scalar("select valpar from gblpar where nompar='database'").toString();
    }
    QStringList applied() const
    {
        QStringList values;
        QSqlQuery q = db.exec("select v from applied order by v");
        while (q.next())
            values << q.value(0).toString();
        return values;
    }
    PatchSource source() const
    {
        // Bundles server, version, key and user for tests that call actdet or execfile directly,
        // without upddb.
        return {ftpServer(), AppParams.database, SysInfo.install.publicKey, SysInfo.userid};
    }
    // For an upddb_worker: an installation file in dir for this database and
    // the update server's account.
    QProcessEnvironment workerEnvironment(const QTemporaryDir &dir) const
    {
        const QString install =
            db.writeInstallFile(dir.path(),
                                {{"Update/FtpUser", EncodeText(ftpUser())},
                                 {"Update/FtpPassword", EncodeText(ftpPassword())},
                                 {"Update/PublicKey", testPublicKey()}});
        // EXPECT rather than ASSERT is used because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_FALSE(install.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The worker process finds its installation file, with the FTP account and public key,
        // through this environment variable.
        env.insert("TALMENO_INSTALL", install);
        return env;
    }
    int rows(const QString &where = QStringLiteral("1=1")) const
    {
        // where is pasted into the SQL text. Only literals written in these tests are passed.
        return db.scalar("select count(*) from dbpatch where " + where).toInt();
    }
    // Offers patch (as 7.01.06) and starts a patch step in a worker, then
    // kills it once its session runs a statement like infoLike, held up by
    // the lock gate that this test takes. Then lets that statement end, so
    // that the server notices the client has gone and ends the session,
    // rolling back what was not committed.
    void killStepWaitingAt(const QByteArray &patch, const char *infoLike, const QString &gate,
                           bool expireClaim = true)
    {
        putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
        putSignedFile("v7/P070106.qry", patch);
        // The test takes the named lock first, with no wait. The worker's statement that asks for
        // it then blocks on the server, which pins the worker at a known point.
        ASSERT_EQ(db.scalar("select get_lock(?, 0)", {gate}).toInt(), 1);
        QTemporaryDir dir;
        const QProcessEnvironment env = workerEnvironment(dir);
        QProcess worker;
        worker.setProcessEnvironment(env);
        worker.setProcessChannelMode(QProcess::ForwardedChannels);
        worker.start(QStringLiteral(UPDDB_WORKER), {"ADMIN"});
        ASSERT_TRUE(worker.waitForStarted());
        qint64 session = 0;
        QDeadlineTimer deadline(60000);
        // Polls every 50 ms for up to 60 s until some session runs a statement matching infoLike.
        // It stops early if the worker exits, and the ASSERT below then reports it.
        while (session == 0 && !deadline.hasExpired() && worker.state() == QProcess::Running) {
            session = db.scalar("select id from information_schema.processlist where info like ?",
                                {QString::fromLatin1(infoLike)})
                          .toLongLong();
            if (session == 0)
                QThread::msleep(50);
        }
        ASSERT_NE(session, 0) << "the worker never reached " << infoLike;
        worker.kill();
        ASSERT_TRUE(worker.waitForFinished(30000));
        // Releasing the lock lets the blocked statement finish on the server. Only then can the
        // server find the client gone and end the session.
        db.exec("select release_lock(?)", {gate});
        deadline.setRemainingTime(60000);
        // Waiting until the session leaves the process list ensures its rollback is finished
        // before the test reads any table.
        while (
            db.scalar("select count(*) from information_schema.processlist where id = ?", {session})
                .toInt()
            != 0) {
            ASSERT_FALSE(deadline.hasExpired()) << "the killed worker's session stayed";
            QThread::msleep(50);
        }
        // A start on another host would wait for the killed worker's claim
        // to expire: here it expires at once.
        if (expireClaim)
            db.exec("update tallock set expira = now(6) - interval 1 second "
                    "where nombre = 'dbpatch'");
    }

    // A fresh database with demo data. It supplies gblpar, usrlog, sysmsg and usuarios, which the
    // step and these checks use.
    TestDatabase db {QStringLiteral("patchstep"), TestDatabase::WithDemoData};
};

} // namespace

TEST_F(PatchStepTest, OnlyNewerCataloguedPatchesAreLoadedAndApplied)
{
    setVersion("7.01.05.02");
    putSignedFile("v7/dbcab.db",
                  "7.01.0520240101P070105;\r\n"
                  "7.00.0920231201P070009;\r\n"
                  "7.01.0620240115P070106 first of the year;\r\n");
    putSignedFile("v7/P070105.qry", patchFile("7.01.05", 1));
    putSignedFile("v7/P070009.qry", patchFile("7.00.09", 1));
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 2));

    QString description;
    EXPECT_TRUE(upddb(&description)) << description.toStdString();

    EXPECT_EQ(applied(), QStringList({"7.01.06.01", "7.01.06.02"}));
    EXPECT_EQ(version(), QStringLiteral("7.01.06.02"));
    const QStringList audit = db.auditTexts();
    EXPECT_EQ(audit.first(), QStringLiteral("Update Actdet 7.01.06 20240115 "));
    EXPECT_EQ(audit.filter("Update Actdet").size(), 1);
    // Each stored row keeps its code, two-digit position, the encoded record text, state P once
    // applied, the catalogue date at midnight, the user, and a filled fecpro.
    QSqlQuery row = db.exec("select codigo,posupd,db_cmd,estado,fecact,usract,fecpro "
                            "from dbpatch order by posupd");
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString(), QStringLiteral("7.01.06"));
    EXPECT_EQ(row.value(1).toString(), QStringLiteral("01"));
    EXPECT_EQ(DecodeText(row.value(2).toString()),
              QStringLiteral("01 M insert into applied values ('7.01.06.01');"));
    EXPECT_EQ(row.value(3).toString(), QStringLiteral("P"));
    EXPECT_EQ(row.value(4).toDateTime(), QDateTime(QDate(2024, 1, 15), QTime(0, 0)));
    EXPECT_EQ(row.value(5).toString(), QStringLiteral("MORTE"));
    EXPECT_FALSE(row.value(6).isNull());
    // The table was brought to its working shape: transactional, wide
    // enough for the longest record, indexed. A second step changes nothing.
    EXPECT_TRUE(upddb());
    EXPECT_EQ(db.scalar("select count(*) from information_schema.statistics where "
                        "table_schema = database() and table_name = 'dbpatch' and "
                        "column_name = 'codigo'")
                  .toInt(),
              1);
    EXPECT_EQ(db.scalar("select engine from information_schema.tables where "
                        "table_schema = database() and table_name = 'dbpatch'")
                  .toString(),
              QStringLiteral("InnoDB"));
    EXPECT_EQ(db.scalar("select character_maximum_length from information_schema.columns where "
                        "table_schema = database() and table_name = 'dbpatch' and "
                        "column_name = 'db_cmd'")
                  .toInt(),
              6400);
}

// The FTP library goes once the step's transfers are over; a later step
// (another login of the same process) loads it again and patches as well.
TEST_F(PatchStepTest, ASecondStepAfterTheFtpLibraryWentAppliesItsPatch)
{
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 1));
    QString description;
    EXPECT_TRUE(upddb(&description)) << description.toStdString();
    EXPECT_FALSE(curlMapped());

    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n7.01.0720240201P070107;\r\n");
    putSignedFile("v7/P070107.qry", patchFile("7.01.07", 2));
    EXPECT_TRUE(upddb(&description)) << description.toStdString();
    EXPECT_FALSE(curlMapped());

    EXPECT_EQ(applied(), QStringList({"7.01.06.01", "7.01.07.01", "7.01.07.02"}));
    EXPECT_EQ(version(), QStringLiteral("7.01.07.02"));
}

TEST_F(PatchStepTest, OverFtpsPatchesComeOnlyFromAServerThatDoesTls)
{
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 2));
    // With TLS required, the step must refuse the plain server: nothing applied, version
    // unchanged. Against the FTPS server, USER must be sent over TLS.
    SysInfo.install.ftpTls = true;
    for (const auto mode : {TlsFtpServer::Plain, TlsFtpServer::Ftps}) {
        const bool tls = mode == TlsFtpServer::Ftps;
        SCOPED_TRACE(tls ? "FTPS server" : "plain server");
        TlsFtpServer server(mode);
        ASSERT_TRUE(server.isRunning());
        SysInfo.install.ftpCaFile = server.caFile();
        AppParams.ftpup = server.server();
        db.exec("update gblpar set valpar = ? where nompar = 'ftpup'", {server.server()});

        // The result is not checked. Each mode is judged by the tables and the server's command
        // log.
        upddb();
        EXPECT_EQ(applied(), tls ? QStringList({"7.01.06.01", "7.01.06.02"}) : QStringList());
        EXPECT_EQ(version(), tls ? QStringLiteral("7.01.06.02") : QStringLiteral("7.01.05"));
        const QStringList commands = server.commands();
        EXPECT_EQ(commands.contains(QStringLiteral("tls USER")), tls)
            << qPrintable(commands.join(u' '));
        EXPECT_EQ(server.clearBeyondTheStart(), QStringList());
    }
}

TEST_F(PatchStepTest, BaselineOnlyOnSevenPointZero)
{
    putSignedFile("v7/dbcab.db", "7.00.0020200101P070000;\r\n");
    putSignedFile("v7/P070000.qry", patchFile("7.00.00", 1));
    struct Case
    {
        const char *version;
        bool baseline;
        bool stepOk;
        QStringList applied;
    };
    // At "7.0" a baseline message is written and the 7.00.00 patch applies. At "7.00" there is no
    // dbpatch table and no baseline, so the step fails with the server's "doesn't exist" text. At
    // "7.00.00", code 7.00.00 is not newer, so nothing runs.
    const Case cases[] = {
        {"7.0", true, true, {"7.00.00.01"}},
        {"7.00", false, false, {}}, // no table, no baseline: the error passes up
        {"7.00.00", false, true, {}},
    };
    for (const Case &c : cases) {
        // Each case starts with no dbpatch table and empty applied, sysmsg and usrlog, so counts
        // from the previous case cannot leak in.
        db.exec("drop table if exists dbpatch");
        db.exec("delete from applied");
        db.exec("delete from sysmsg");
        db.exec("delete from usrlog");
        setVersion(QString::fromLatin1(c.version));
        if (QString::fromLatin1(c.version) == u"7.00.00") {
            ASSERT_TRUE(createDbpatchTable());
        }
        QString description;
        EXPECT_EQ(upddb(&description), c.stepOk) << c.version;
        EXPECT_EQ(applied(), c.applied) << c.version;
        // usrfin and usrini hold the user id and name that SetUp placed in SysInfo.
        EXPECT_EQ(db.scalar("select count(*) from sysmsg where detmsg = "
                            "'Base de datos actualizada a 7.00.00' and usrfin = 'MORTE' "
                            "and usrini = 'Marta Ortega'")
                      .toInt(),
                  c.baseline ? 1 : 0)
            << c.version;
        if (c.baseline) {
            EXPECT_EQ(version(), QStringLiteral("7.00.00.01"));
        }
        if (!c.stepOk) {
            EXPECT_TRUE(description.contains("doesn't exist")) << description.toStdString();
            EXPECT_EQ(version(), QString::fromLatin1(c.version));
            // ErrInfo.ErrDesc is the error the failed step left behind. The audit row must carry
            // that same server text.
            EXPECT_EQ(db.auditTexts(),
                      QStringList({"Update Actdet 7.00.00 20200101 ",
                                   "Update Actdet " + ErrInfo.ErrDesc, "Init ProcDB"}));
        }
    }
}

TEST_F(PatchStepTest, BaselineFailureCarriesTheServersDescription)
{
    // The server refuses the table's engine for this session only.
    setVersion("7.0");
    db.exec("drop table dbpatch");
    const QString conn = QString::fromLatin1(DbConn1);
    ASSERT_TRUE(
        sqlExec(conn, "set session sql_mode = concat(@@sql_mode, ',NO_ENGINE_SUBSTITUTION')"));
    ASSERT_TRUE(sqlExec(conn, "set session enforce_storage_engine = 'InnoDB'"));

    QString description;
    // Creating dbpatch fails, so the step returns false. The description must hold the server's
    // message, the version stays 7.0 and no audit row is written.
    EXPECT_FALSE(upddb(&description));
    EXPECT_TRUE(description.contains("NO_ENGINE_SUBSTITUTION")) << description.toStdString();
    EXPECT_EQ(version(), QStringLiteral("7.0"));
    EXPECT_TRUE(db.auditTexts().isEmpty());
}

TEST_F(PatchStepTest, SignedFilesOnlyWhenAKeyIsConfigured)
{
    const updatesig::KeyPair pair = updatesig::generateKeyPair();
    const updatesig::KeyPair other = updatesig::generateKeyPair();
    const QByteArray catalogue = "7.01.0620240115P070106;\r\n";
    const QByteArray patch = patchFile("7.01.06", 1);
    auto sig = [](const QByteArray &data, const updatesig::KeyPair &key) {
        return updatesig::signDetached(data, key.secretKey).toBase64() + '\n';
    };
    struct Case
    {
        const char *name;
        QByteArray catalogueSig;
        QByteArray patchSig;
        bool loaded;
        const char *auditTail; // the error row of the patch file, if any
    };
    // Catalogue problems load nothing and are not checked for an audit row. Patch-file problems
    // must leave an audit row with the exact reason. In every case upddb still returns true.
    const Case cases[] = {
        {"both signed", sig(catalogue, pair), sig(patch, pair), true, nullptr},
        {"catalogue unsigned", QByteArray(), sig(patch, pair), false, nullptr},
        {"catalogue signed by another key", sig(catalogue, other), sig(patch, pair), false,
         nullptr},
        {"catalogue signature of other bytes", sig(catalogue + " ", pair), sig(patch, pair), false,
         nullptr},
        {"patch file unsigned", sig(catalogue, pair), QByteArray(), false,
         "Update Actdet v7/P070106.qry: no signature file"},
        {"patch file signature garbled", sig(catalogue, pair), "AAAA\n", false,
         "Update Actdet v7/P070106.qry: the signature is not the Base64 text of 64 bytes"},
        {"patch file changed after signing", sig(catalogue, pair), sig(patch + "x;", pair), false,
         "Update Actdet v7/P070106.qry: the signature does not match the file"},
    };
    // The key is set after the signatures are built. Files signed with other therefore fail, and
    // so do signatures over different bytes.
    SysInfo.install.publicKey = QString::fromLatin1(pair.publicKey.toBase64());
    for (const Case &c : cases) {
        db.exec("delete from dbpatch");
        db.exec("delete from applied");
        db.exec("delete from usrlog");
        setVersion("7.01.05");
        putFtpFile("v7/dbcab.db", catalogue);
        putFtpFile("v7/P070106.qry", patch);
        putFtpFile("v7/dbcab.db.sig", c.catalogueSig.isEmpty() ? QByteArray() : c.catalogueSig);
        putFtpFile("v7/P070106.qry.sig", c.patchSig.isEmpty() ? QByteArray() : c.patchSig);
        EXPECT_TRUE(upddb()) << c.name;
        EXPECT_EQ(rows(), c.loaded ? 1 : 0) << c.name;
        EXPECT_EQ(applied().size(), c.loaded ? 1 : 0) << c.name;
        if (c.auditTail) {
            EXPECT_TRUE(db.auditTexts().contains(QString::fromLatin1(c.auditTail)))
                << c.name << ": " << db.auditTexts().join(" | ").toStdString();
        }
    }
}

TEST_F(PatchStepTest, PatchFileRecords)
{
    // Joined lines, a repeated position that already waits, one whose only row is
    // processed, a position given twice in the file, and a record of 801 bytes
    // that ends the file.
    addPatchRow(db, "7.01.06", "02", "02 M old waiting copy;", "A");
    addPatchRow(db, "7.01.06", "03", "03 M old processed copy;", "P");
    // "05 M " is 5 bytes, plus 795 'x', plus ';', giving 801 bytes.
    const QByteArray tooLong = "05 M " + QByteArray(795, 'x') + ';';
    ASSERT_EQ(tooLong.size(), 801);
    putSignedFile("v7/P070106.qry",
                  "01 M update gblpar\r\nset valpar = 'x'\r\n where nompar = 'none';\r\n"
                  "02 M new copy of 02;\r\n"
                  "03 M new copy of 03;\r\n"
                  "04 M fourth;\r\n"
                  "04 M fourth again;\r\n"
                      + tooLong + "\r\n06 M after the long one;\r\n");
    // actdet runs without the catalogue: code, date, file name and source are given directly.
    EXPECT_TRUE(actdet("7.01.06", "20240115", "P070106", source()));
    EXPECT_EQ(DecodeText(db.scalar("select db_cmd from dbpatch where posupd='01'").toString()),
              QStringLiteral("01 M update gblparset valpar = 'x' where nompar = 'none';"));
    // A position that already has a waiting row keeps its old text, and no second row is added. A
    // processed position gets a new waiting row after its processed one.
    EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"A"});
    EXPECT_EQ(DecodeText(db.scalar("select db_cmd from dbpatch where posupd='02'").toString()),
              QStringLiteral("02 M old waiting copy;"));
    EXPECT_EQ(rowStates(db, "7.01.06", "03"), QStringList({"P", "A"}));
    // When the file gives a position twice, only the first record is kept.
    EXPECT_EQ(rows("posupd = '04'"), 1);
    EXPECT_EQ(DecodeText(db.scalar("select db_cmd from dbpatch where posupd='04'").toString()),
              QStringLiteral("04 M fourth;"));
    // The 801-byte record ends the reading, so neither it nor row 06 is loaded, and no audit row
    // reports it.
    EXPECT_EQ(rows("posupd in ('05','06')"), 0);
    EXPECT_TRUE(db.auditTexts().isEmpty());
}

TEST_F(PatchStepTest, TheLongestRecordFitsOnceTheTableIsUpgraded)
{
    // 800 bytes with its line break and ";", every byte of the text outside
    // ASCII: read as Latin-1, each takes two bytes in UTF-8 and four
    // characters per byte once encoded.
    const QByteArray head = "01 M insert into applied values ('";
    const QByteArray tail = "');";
    // head is 34 bytes and tail 3, so the filler is 800 - 2 - 34 - 3 = 761 bytes of 0xE9. Read as
    // Latin-1, each byte becomes U+00E9.
    const QByteArray record =
        head + QByteArray(800 - 2 - head.size() - tail.size(), '\xe9') + tail + "\r\n";
    ASSERT_EQ(record.size(), 800);
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry", record);
    // An applied table wide enough for the text.
    db.exec("alter table applied modify v varchar(800)");

    QString description;
    EXPECT_TRUE(upddb(&description)) << description.toStdString();

    const QString value = applied().value(0);
    EXPECT_EQ(value.size(), 800 - 2 - head.size() - tail.size());
    EXPECT_EQ(value.count(QChar(0xe9)), value.size());
    EXPECT_EQ(version(), QStringLiteral("7.01.06.01"));
    EXPECT_TRUE(db.auditTexts().filter("Error").isEmpty())
        << db.auditTexts().join(" | ").toStdString();
}

TEST_F(PatchStepTest, LoaderFailuresAreRecordedAndTheCatalogueGoesOn)
{
    putSignedFile("v7/dbcab.db",
                  "7.01.0620241301P070106;\r\n" // no such month
                  "7.01.0720240201P070107;\r\n" // file missing on the server
                  "7.01.0820240301P070108;\r\n" // too long once encoded
                  "7.01.0920240401P070109;\r\n");
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 2));
    putSignedFile("v7/P070108.qry",
                  "01 M fits;\r\n02 M " + QByteArray(300, 'y') + ";\r\n03 M fits;\r\n");
    putSignedFile("v7/P070109.qry", patchFile("7.01.09", 1));
    QTemporaryDir dir;
    // The same catalogue is written to a local file because execfile reads a catalogue from disk.
    // The patch files it names still come from the server.
    QFile catalogue(dir.filePath("dbcab.db"));
    ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
    catalogue.write("7.01.0620241301P070106;\r\n" // no such month
                    "7.01.0720240201P070107;\r\n" // missing on the server
                    "7.01.0820240301P070108;\r\n" // a command too long once encoded
                    "7.01.0920240401P070109;\r\n");
    catalogue.close();

    EXPECT_TRUE(execfile(catalogue.fileName(), source()));

    const QStringList audit = db.auditTexts();
    // Six rows: a header for each of the four entries, plus one error row for the bad date and one
    // for the long command. The missing 7.01.07 file leaves only its header row.
    ASSERT_EQ(audit.size(), 6) << audit.join(" | ").toStdString();
    EXPECT_EQ(
        audit.mid(0, 3),
        QStringList({"Update Actdet 7.01.06 20241301 ", "Update Actdet \"20241301\" is not a date",
                     "Update Actdet 7.01.07 20240201 "}));
    EXPECT_EQ(audit[3], QStringLiteral("Update Actdet 7.01.08 20240301 "));
    EXPECT_TRUE(audit[4].startsWith("Update Actdet command 02 of v7/P070108.qry is too long"))
        << audit[4].toStdString();
    EXPECT_EQ(audit[5], QStringLiteral("Update Actdet 7.01.09 20240401 "));
    // The record before the failing one stays; the one after is not read.
    EXPECT_EQ(rows("codigo = '7.01.08'"), 1);
    EXPECT_EQ(rows("codigo = '7.01.09'"), 1);
    EXPECT_EQ(rows(), 2);
    // ErrInfo keeps the last failure, the long command of 7.01.08, even though 7.01.09 loaded
    // after it.
    EXPECT_EQ(ErrInfo.ErrNum, 112);
    EXPECT_EQ(ErrInfo.ErrPrc, QStringLiteral("dbupdate"));
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("actdet"));
}

TEST_F(PatchStepTest, ARefusedCatalogueAuditRowPassesTheServersError)
{
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 1));
    // The trigger refuses each audit row that starts 'Update Actdet', so the first per-entry audit
    // insert fails with the signalled text.
    ASSERT_TRUE(db.exec("create trigger refuse_audit before insert on usrlog for each row "
                        "begin if new.detqry like 'Update Actdet %' then "
                        "signal sqlstate '45000' set message_text = 'no room for it'; "
                        "end if; end")
                    .isActive());
    QTemporaryDir dir;
    QFile catalogue(dir.filePath("dbcab.db"));
    ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
    catalogue.write("7.01.0620240115P070106;\r\n");
    catalogue.close();

    // execfile still returns true. The server's code and message end up in ErrInfo, and only the
    // Execfile row was written before the refusal.
    EXPECT_TRUE(execfile(catalogue.fileName(), source()));

    EXPECT_EQ(ErrInfo.ErrNum, 113);
    EXPECT_EQ(ErrInfo.SysErr, 1644); // ER_SIGNAL_EXCEPTION
    EXPECT_EQ(ErrInfo.ErrDesc, QStringLiteral("no room for it"));
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("execfile"));
    EXPECT_EQ(db.auditTexts(), QStringList {"Update Execfile 7.01.0620240115P070106"});
    EXPECT_EQ(rows(), 0);
}

TEST_F(PatchStepTest, ErrorTextsWithApostrophesAreRecorded)
{
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 1));
    // With dbpatch gone, actdet's load fails with a server message that starts "Table '" and so
    // contains an apostrophe. The audit row holding that text must still be written, and actdet
    // returns true.
    db.exec("drop table dbpatch");
    EXPECT_TRUE(actdet("7.01.06", "20240115", "P070106", source()));
    const QStringList audit = db.auditTexts();
    ASSERT_EQ(audit.size(), 1);
    EXPECT_TRUE(audit[0].startsWith("Update Actdet Table '")) << audit[0].toStdString();
    EXPECT_EQ(ErrInfo.SysErr, 1146);
}

TEST_F(PatchStepTest, AClaimedDatabaseIsSkippedUntilTheClaimExpires)
{
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 1));
    // Another workstation holds the claim.
    ASSERT_TRUE(createClaimTable(QString::fromLatin1(DbConn1)));
    // Columns are name, holder and expiry. The holder text is not one this host's process can own,
    // so the claim counts as held elsewhere until it expires.
    db.exec("insert into tallock values ('dbpatch', 'caja9/77/1', now(6) + interval 60 second)");
    // A claim held elsewhere skips the step quietly: success, no rows, no audit.
    EXPECT_TRUE(upddb());
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(db.auditTexts().isEmpty());

    // Its holder died: the claim expires, and the next start takes it.
    db.exec("update tallock set expira = now(6) - interval 1 second");
    EXPECT_TRUE(upddb());
    EXPECT_EQ(applied(), QStringList {"7.01.06.01"});
    // The step gave the claim back.
    EXPECT_TRUE(db.scalar("select holder from tallock where nombre = 'dbpatch'").isNull());
}

TEST_F(PatchStepTest, AClaimTheServerCannotBeAskedForEndsTheStep)
{
    // Unlike a claim held by another workstation, this is a database failure:
    // it passes up to start-up, which records it.
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 1));
    struct Case
    {
        const char *name;
        QString database; // of DbConn2, where claims are taken
        bool open;
    };
    const Case cases[] = {
        {"no database selected", QString(), true},
        {"connection closed", db.name(), false},
    };
    const QString conn = QString::fromLatin1(DbConn2);
    for (const Case &c : cases) {
        {
            QSqlDatabase session = QSqlDatabase::database(conn, false);
            session.close();
            session.setDatabaseName(c.database);
            if (c.open) {
                ASSERT_TRUE(session.open()) << c.name;
            }
        }
        QString description;
        // A claim check that fails on the database, unlike a claim held elsewhere, makes upddb
        // return false with a description.
        EXPECT_FALSE(upddb(&description)) << c.name;
        EXPECT_FALSE(description.isEmpty()) << c.name;
        EXPECT_EQ(rows(), 0) << c.name;
        EXPECT_TRUE(db.auditTexts().isEmpty()) << c.name;

        // The session is restored after each case so the next case and the final step start from a
        // working connection.
        QSqlDatabase session = QSqlDatabase::database(conn, false);
        session.close();
        session.setDatabaseName(db.name());
        ASSERT_TRUE(session.open());
    }
    // With the session back in order the step runs.
    EXPECT_TRUE(upddb());
    EXPECT_EQ(applied(), QStringList {"7.01.06.01"});
}

TEST_F(PatchStepTest, VersionIsReadAgainOnceTheClaimIsHeld)
{
    // This program read 7.01.05 at its start; meanwhile another workstation
    // applied 7.01.06. Its rows must not be loaded and applied a second time.
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 2));
    addPatchRow(db, "7.01.06", "01", "01 M insert into applied values ('7.01.06.01');", "P");
    addPatchRow(db, "7.01.06", "02", "02 M insert into applied values ('7.01.06.02');", "P");
    db.exec("update gblpar set valpar = '7.01.06.02' where nompar = 'database'");
    AppParams.database = QStringLiteral("7.01.05");

    // The step must re-read the version after taking the claim. Then 7.01.06 is no longer newer:
    // nothing runs and the two processed rows stay as they were.
    EXPECT_TRUE(upddb());
    EXPECT_TRUE(applied().isEmpty());
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(db.auditTexts(), QStringList({"Init ProcDB", "End ProcDB"}));
}

TEST_F(PatchStepTest, WorkstationsStartingTogetherApplyEachRowOnce)
{
    // Enough rows, and a slow first one, that the two steps overlap.
    QByteArray patch = "00 M do sleep(1);\r\n" + patchFile("7.01.06", 40);
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n7.01.0720240116P070107;\r\n");
    putSignedFile("v7/P070106.qry", patch);
    putSignedFile("v7/P070107.qry", patchFile("7.01.07", 20));
    QTemporaryDir dir;
    const QProcessEnvironment env = workerEnvironment(dir);
    QProcess first;
    QProcess second;
    for (QProcess *p : {&first, &second}) {
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
    }
    first.start(QStringLiteral(UPDDB_WORKER), {"ADMIN"});
    second.start(QStringLiteral(UPDDB_WORKER), {"MORTE"});
    for (QProcess *p : {&first, &second}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }

    // 41 rows for 7.01.06 (00 to 40) and 20 for 7.01.07 make 61 dbpatch rows. Row 00 inserts
    // nothing, so 60 applied values, each distinct. A single "Init ProcDB" shows only one worker
    // applied rows.
    EXPECT_EQ(db.scalar("select count(*) from applied").toInt(), 60);
    EXPECT_EQ(db.scalar("select count(distinct v) from applied").toInt(), 60);
    EXPECT_EQ(rows(), 61);
    EXPECT_EQ(rows("estado <> 'P'"), 0);
    EXPECT_EQ(version(), QStringLiteral("7.01.07.20"));
    EXPECT_EQ(db.auditTexts().count("Init ProcDB"), 1);
}

TEST_F(PatchStepTest, AStepWhoseClaimExpiredUnderItLeavesNoRowAppliedTwice)
{
    // The first workstation stalls inside row 02 (on a lock this test holds)
    // for longer than its claim lasts; a second one takes the expired claim
    // and starts on the same rows. Their conditional marks keep them apart:
    // the one that marks second rolls its work back.
    const QString gate = "gate-" + db.name();
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry",
                  "01 M insert into applied values ('7.01.06.01');\r\n"
                  "02 M insert into applied select '7.01.06.02' from dual where get_lock('"
                      + gate.toLatin1()
                      + "', 600) = 1;\r\n"
                        "03 M insert into applied values ('7.01.06.03');\r\n");
    ASSERT_EQ(db.scalar("select get_lock(?, 0)", {gate}).toInt(), 1);
    QTemporaryDir dir;
    const QProcessEnvironment env = workerEnvironment(dir);
    QProcess workers[2];
    auto waitingAtGate = [&](int count) {
        QDeadlineTimer deadline(60000);
        while (db.scalar("select count(*) from information_schema.processlist "
                         "where info like 'insert into applied select%'")
                   .toInt()
               < count) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
    };
    for (int i = 0; i < 2; ++i) {
        workers[i].setProcessEnvironment(env);
        workers[i].setProcessChannelMode(QProcess::ForwardedChannels);
        // Claims of two seconds.
        workers[i].start(QStringLiteral(UPDDB_WORKER), {i == 0 ? "ADMIN" : "MORTE", "2"});
        // waitingAtGate(i + 1) waits until i + 1 sessions are blocked in row 02. The second worker
        // therefore also reaches row 02 and blocks behind the first before the lock is released.
        ASSERT_TRUE(waitingAtGate(i + 1)) << "worker " << i << " never reached row 02";
        if (i == 0) {
            // The second worker is started only once the first's claim has expired. It can then
            // take the claim while the first still works.
            QDeadlineTimer deadline(60000);
            while (db.scalar("select count(*) from tallock where expira < now(6)").toInt() == 0)
                ASSERT_FALSE(deadline.hasExpired()) << "the claim never expired";
        }
    }
    db.exec("select release_lock(?)", {gate});
    // Both workers end normally, yet each of the three rows is applied and marked exactly once.
    for (QProcess &worker : workers) {
        ASSERT_TRUE(worker.waitForFinished(60000));
        EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(worker.exitCode(), 0);
    }
    EXPECT_EQ(applied(), QStringList({"7.01.06.01", "7.01.06.02", "7.01.06.03"}));
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(rows("estado <> 'P'"), 0);
    EXPECT_EQ(version(), QStringLiteral("7.01.06.03"));
}

TEST_F(PatchStepTest, AStepKilledDuringARowLeavesEveryEffectOnceAfterTheRestart)
{
    // Row 02 waits on a lock this test holds, so the worker is surely inside
    // the patch transaction, row 01 applied and marked, when it is killed.
    const QString gate = "gate-" + db.name();
    const QByteArray patch = "01 M insert into applied values ('7.01.06.01');\r\n"
                             "02 M do get_lock('"
        + gate.toLatin1()
        + "', 600);\r\n"
          "03 M insert into applied values ('7.01.06.03');\r\n";

    struct Case
    {
        const char *name;
        bool catalogueAtRestart; // the patch file is offered again at the next start
    };
    const Case cases[] = {
        {"catalogue still offered", true},
        {"update server without the patch", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh dbpatch, empty applied and usrlog, and version 7.01.05.
        db.exec("drop table dbpatch");
        ASSERT_TRUE(createDbpatchTable());
        db.exec("delete from applied");
        db.exec("delete from usrlog");
        setVersion("7.01.05");
        killStepWaitingAt(patch, "do get_lock%", gate);
        // An ASSERT inside killStepWaitingAt returns only from that helper, so the test must check
        // for a fatal failure itself.
        if (HasFatalFailure())
            return;

        // The next start.
        if (!c.catalogueAtRestart)
            clearFtpFolder();
        QString description;
        EXPECT_TRUE(upddb(&description)) << description.toStdString();

        EXPECT_EQ(applied(), QStringList({"7.01.06.01", "7.01.06.03"}));
        EXPECT_EQ(rows(), 3);
        EXPECT_EQ(rows("estado <> 'P'"), 0);
        EXPECT_EQ(version(), QStringLiteral("7.01.06.03"));
        // The killed transaction took row 01's effect and audit row with it. After the restart
        // each appears once.
        EXPECT_EQ(db.auditTexts().count("Exec M ProcDB: 7.01.06.01"), 1);
        // The restarted step's row 02 took the gate on its own connection. Releasing it there lets
        // the next case's get_lock with no wait succeed.
        sqlSelect(QString::fromLatin1(DbConn1), "select release_lock(?)", {gate});
    }
}

TEST_F(PatchStepTest, AStepKilledAfterACommandThatCommitsLeavesEveryEffectOnce)
{
    // Row 02 commits implicitly; row 03 then waits on a lock this test holds
    // and finishes on the server after the worker was killed. Its effect must
    // go with the transaction it ran in, not stay without its mark.
    const QString gate = "gate-" + db.name();
    const QByteArray patch = "01 M insert into applied values ('7.01.06.01');\r\n"
                             "02 M create table made_by_patch (v int);\r\n"
                             "03 M insert into applied select '7.01.06.03' from dual where "
                             "get_lock('"
        + gate.toLatin1()
        + "', 600) = 1;\r\n"
          "04 M insert into applied values ('7.01.06.04');\r\n";
    killStepWaitingAt(patch, "insert into applied select%", gate);
    if (HasFatalFailure())
        return;
    // What the DDL committed stays: row 01 and the DDL row, each with its mark.
    EXPECT_EQ(applied(), QStringList {"7.01.06.01"});
    EXPECT_EQ(rows("estado = 'P'"), 2);
    EXPECT_EQ(version(), QStringLiteral("7.01.06.02"));

    QString description;
    EXPECT_TRUE(upddb(&description)) << description.toStdString();

    EXPECT_EQ(applied(), QStringList({"7.01.06.01", "7.01.06.03", "7.01.06.04"}));
    EXPECT_EQ(rows("estado <> 'P'"), 0);
    EXPECT_EQ(version(), QStringLiteral("7.01.06.04"));
    const QStringList audit = db.auditTexts();
    for (const char *pos : {"01", "02", "03", "04"})
        EXPECT_EQ(audit.count(QStringLiteral("Exec M ProcDB: 7.01.06.%1").arg(pos)), 1) << pos;
    // No row ran twice and none failed, so there is no "Error on update" row.
    EXPECT_EQ(audit.filter("Error on update").size(), 0) << audit.join(" | ").toStdString();
    sqlSelect(QString::fromLatin1(DbConn1), "select release_lock(?)", {gate});
}

TEST_F(PatchStepTest, ARowRolledBackByADeadlockTakesTheRowsBeforeItBack)
{
    // The server ends a deadlock by rolling back the whole transaction of one
    // side: the rows before the failing one lose their effects, so they must
    // lose their marks, the version and their audit rows too. The run ends
    // there without an error row (on a cluster the other side is another
    // workstation applying the same rows), and the next start runs them.
    db.exec("create table pairs (id int primary key, v int) engine=InnoDB");
    db.exec("insert into pairs values (1, 0), (2, 0)");
    db.exec("create table heavy (v int) engine=InnoDB");
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry",
                  "01 M update pairs set v = v + 1 where id = 1;\r\n"
                  "02 M insert into applied values ('7.01.06.02');\r\n"
                  "03 M update pairs set v = v + 1 where id = 2;\r\n"
                  "04 M insert into applied values ('7.01.06.04');\r\n");
    QTemporaryDir dir;
    const QProcessEnvironment env = workerEnvironment(dir);

    // This side holds row 2 and has done more work, so the server picks the
    // worker's transaction to roll back.
    ASSERT_TRUE(db.exec("start transaction").isActive());
    ASSERT_TRUE(db.exec("insert into heavy select seq from seq_1_to_5000").isActive());
    ASSERT_TRUE(db.exec("update pairs set v = v + 10 where id = 2").isActive());
    QProcess worker;
    worker.setProcessEnvironment(env);
    worker.setProcessChannelMode(QProcess::ForwardedChannels);
    worker.start(QStringLiteral(UPDDB_WORKER), {"ADMIN"});
    ASSERT_TRUE(worker.waitForStarted());
    QDeadlineTimer deadline(60000);
    while (db.scalar("select count(*) from information_schema.processlist "
                     "where info like 'update pairs set v = v + 1 where id = 2%'")
               .toInt()
           == 0) {
        ASSERT_FALSE(deadline.hasExpired()) << "the worker never reached row 03";
        ASSERT_EQ(worker.state(), QProcess::Running);
        QThread::msleep(50);
    }
    // Updating pairs row 1 now closes the cycle. The server rolls back the worker's smaller
    // transaction, so this statement succeeds.
    EXPECT_TRUE(db.exec("update pairs set v = v + 10 where id = 1").isActive());
    // Rolling back here leaves pairs at 0,0. Everything that remains is the worker's work.
    db.exec("rollback");
    ASSERT_TRUE(worker.waitForFinished(60000));

    // The deadlock is not treated as a failure: the worker exits with 0.
    EXPECT_EQ(worker.exitCode(), 0);
    EXPECT_EQ(db.scalar("select group_concat(v order by id) from pairs").toString(),
              QStringLiteral("0,0"));
    EXPECT_TRUE(applied().isEmpty());
    EXPECT_EQ(rows("estado = 'P'"), 0);
    EXPECT_EQ(version(), QStringLiteral("7.01.05"));
    QStringList audit = db.auditTexts();
    // After "Init ProcDB" no other audit row of the run remains. Its Exec rows were rolled back
    // with the work they recorded.
    EXPECT_EQ(audit.mid(audit.indexOf("Init ProcDB")), QStringList {"Init ProcDB"})
        << audit.join(" | ").toStdString();

    // The next start runs them once.
    clearFtpFolder();
    db.exec("delete from usrlog");
    QString description;
    EXPECT_TRUE(upddb(&description)) << description.toStdString();
    EXPECT_EQ(db.scalar("select group_concat(v order by id) from pairs").toString(),
              QStringLiteral("1,1"));
    EXPECT_EQ(applied(), QStringList({"7.01.06.02", "7.01.06.04"}));
    EXPECT_EQ(rows("estado <> 'P'"), 0);
    EXPECT_EQ(version(), QStringLiteral("7.01.06.04"));
    audit = db.auditTexts();
    for (const char *pos : {"01", "02", "03", "04"})
        EXPECT_EQ(audit.count(QStringLiteral("Exec M ProcDB: 7.01.06.%1").arg(pos)), 1) << pos;
}

TEST_F(PatchStepTest, AStepKilledWhileACommandThatCommitsWaitsLeavesItsRowMarkedOnce)
{
    // Row 02 commits implicitly and is waiting on the server (on a lock this
    // test holds) when the worker is killed; the server then finishes it.
    // Its mark went with it: the next start neither runs it again nor
    // records an error for it.
    const QString gate = "gate-" + db.name();
    const QByteArray patch = "01 M insert into applied values ('7.01.06.01');\r\n"
                             "02 M create table made_by_patch as select get_lock('"
        + gate.toLatin1()
        + "', 600) as v;\r\n"
          "03 M insert into applied values ('7.01.06.03');\r\n";
    killStepWaitingAt(patch, "create table made_by_patch%", gate);
    if (HasFatalFailure())
        return;
    // The server finished the CREATE TABLE ... AS SELECT after the kill: the table exists with one
    // row, and row 02 is marked P.
    EXPECT_EQ(db.scalar("select count(*) from made_by_patch").toInt(), 1);
    EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"P"});

    QString description;
    EXPECT_TRUE(upddb(&description)) << description.toStdString();

    EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"P"});
    EXPECT_EQ(applied(), QStringList({"7.01.06.01", "7.01.06.03"}));
    EXPECT_EQ(rows("estado <> 'P'"), 0);
    const QStringList audit = db.auditTexts();
    EXPECT_TRUE(audit.filter("Error on update").isEmpty()) << audit.join(" | ").toStdString();
    // The restart must not run row 02 again, so there is no Exec row for it and no error.
    EXPECT_EQ(audit.count("Exec M ProcDB: 7.01.06.02"), 0);
    sqlSelect(QString::fromLatin1(DbConn1), "select release_lock(?)", {gate});
}

TEST_F(PatchStepTest, ARestartOnTheSameHostGoesOnAtOnceAfterAKilledStep)
{
    // The worker is killed half-way, its claim still running for a minute;
    // this program, on the same host, takes the claim of the ended process
    // at once and finishes the rows.
    const QString gate = "gate-" + db.name();
    const QByteArray patch = "01 M insert into applied values ('7.01.06.01');\r\n"
                             "02 M do get_lock('"
        + gate.toLatin1()
        + "', 600);\r\n"
          "03 M insert into applied values ('7.01.06.03');\r\n";
    killStepWaitingAt(patch, "do get_lock%", gate, false);
    if (HasFatalFailure())
        return;
    // The claim still has more than ten seconds to run. The restart must therefore owe its
    // progress to the holder's process having ended, not to expiry.
    ASSERT_EQ(db.scalar("select count(*) from tallock where nombre = 'dbpatch' "
                        "and expira > now(6) + interval 10 second")
                  .toInt(),
              1);

    bool skipped = true;
    QString description;
    // skipped starts true so the test sees upddb set it to false.
    EXPECT_TRUE(upddb(&description, &skipped)) << description.toStdString();
    EXPECT_FALSE(skipped);
    EXPECT_EQ(applied(), QStringList({"7.01.06.01", "7.01.06.03"}));
    EXPECT_EQ(rows("estado <> 'P'"), 0);
    sqlSelect(QString::fromLatin1(DbConn1), "select release_lock(?)", {gate});
}

TEST_F(PatchStepTest, AClaimOfAProgramOfThisHostThatEndedIsFreeAtOnce)
{
    const QString host = Claim::holderName().section(u'/', 0, 0);
    const qint64 ownPid = QCoreApplication::applicationPid();
    // A process that has ended, and one that runs.
    QProcess ended;
    // The true and sleep commands must be on the PATH. One process has ended by the time the cases
    // run; the other keeps running.
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    QProcess running;
    running.start(QStringLiteral("sleep"), {"60"});
    ASSERT_TRUE(running.waitForStarted());
    const platform::ProcessStart start = platform::processStart(running.processId());
    ASSERT_EQ(start.state, platform::ProcessStart::Running);
    // Holder text is host/pid/start in ms, the form this program writes.
    const auto holder = [](const QString &h, qint64 pid, qint64 ms) {
        return QStringLiteral("%1/%2/%3").arg(h).arg(pid).arg(ms);
    };
    struct Case
    {
        const char *name;
        QString holder;
        Claim::Outcome outcome;
    };
    // A claim on this host is free at once when its process has ended, or when the pid now belongs
    // to a process with another start time. A running process with a matching start, another host,
    // or a holder not in the three-part form keeps the claim.
    const Case cases[] = {
        {"this host, its process ended", holder(host, endedPid, start.startMs), Claim::Won},
        {"this host, this process id at another start", holder(host, ownPid, 1), Claim::Won},
        {"this host, its id now another process's",
         holder(host, running.processId(), start.startMs - 60000), Claim::Won},
        {"this host, its process runs", holder(host, running.processId(), start.startMs),
         Claim::HeldElsewhere},
        {"another host", holder(host + "-other", endedPid, start.startMs), Claim::HeldElsewhere},
        {"not a holder this program writes", host + "/77", Claim::HeldElsewhere},
    };
    const QString conn = QString::fromLatin1(DbConn2);
    ASSERT_TRUE(createClaimTable(conn));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("delete from tallock");
        db.exec("insert into tallock values ('dbpatch', ?, now(6) + interval 60 second)",
                {c.holder});
        // looksFree must agree with what take() then does. After Won the holder becomes this
        // program; otherwise it is left unchanged.
        EXPECT_EQ(Claim::looksFree(conn, "dbpatch"), c.outcome == Claim::Won);
        Claim claim(conn, QStringLiteral("dbpatch"), 60);
        EXPECT_EQ(claim.take(), c.outcome);
        EXPECT_EQ(db.scalar("select holder from tallock").toString(),
                  c.outcome == Claim::Won ? Claim::holderName() : c.holder);
    }
    running.kill();
    running.waitForFinished();
}

TEST_F(PatchStepTest, AStepSkippedForAnotherWorkstationRunsInTheSessionOnceTheClaimFrees)
{
    putSignedFile("v7/dbcab.db", "7.01.0620240115P070106;\r\n");
    putSignedFile("v7/P070106.qry", patchFile("7.01.06", 2));
    // An admin user is added to receive the update message once the retry applies the patch.
    db.exec("insert into usuarios (userid, usrnom, admin, estado) values "
            "('01001', 'Jefe de sistemas', 1, 1)");
    ASSERT_TRUE(createClaimTable(QString::fromLatin1(DbConn1)));
    db.exec("insert into tallock values ('dbpatch', 'caja9/77/1', now(6) + interval 60 second)");
    bool skipped = false;
    // A claim held by another workstation makes upddb succeed but report that it skipped.
    EXPECT_TRUE(upddb(nullptr, &skipped));
    EXPECT_TRUE(skipped);

    PatchStepRetry retry(nullptr, 50);
    // An optional tells "not finished yet" apart from "finished with false".
    std::optional<bool> finished;
    QObject::connect(&retry, &PatchStepRetry::finished, [&](bool ok) { finished = ok; });
    // The event loop runs until finished fires or msecs pass. It is skipped when the retry has
    // already finished.
    const auto waitFinished = [&](int msecs) {
        QEventLoop loop;
        QObject::connect(&retry, &PatchStepRetry::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
        if (!finished)
            loop.exec();
        return finished.has_value();
    };
    // While the other workstation holds the claim: nothing, and nothing written.
    EXPECT_FALSE(waitFinished(600));
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(db.auditTexts().isEmpty());
    EXPECT_EQ(db.scalar("select holder from tallock").toString(), QStringLiteral("caja9/77/1"));

    // It is done and gives the claim back; the rows it left are for us.
    db.exec("update tallock set holder = null, expira = null");
    ASSERT_TRUE(waitFinished(30000));
    EXPECT_TRUE(*finished);
    EXPECT_EQ(applied(), QStringList({"7.01.06.01", "7.01.06.02"}));
    EXPECT_EQ(version(), QStringLiteral("7.01.06.02"));
    EXPECT_EQ(db.scalar("select detmsg from sysmsg where usrfin = '01001'").toString(),
              QStringLiteral("Base de datos actualizada: 7.01.06 Patch: 02"));
    // Once run, it stops.
    db.exec("delete from usrlog");
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(db.auditTexts().isEmpty());
}
