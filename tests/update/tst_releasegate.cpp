// The manifest check that opens every update step, as the workstation meets
// it: without a key, with a manifest over its cap, with a sequence number
// past what JSON carries exactly.
#include "base/signature.h"
#include "core/dbtables.h"
#include "core/session.h"
#include "tests/support/printers.h"
#include "tests/update/patchtestutil.h"
#include "tests/update/updatefixture.h"
#include "update/dbupdate.h"
#include "update/moduleupdate.h"
#include "update/releasegate.h"
#include "update/releasemanifest.h"
#include "update/selfupdate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

using namespace patchtest;
using namespace updatetest;

namespace {

class ReleaseGateTest : public UpdateFixture
{
protected:
    ReleaseGateTest()
        : UpdateFixture(QStringLiteral("releasegate"))
    {
    }
    void SetUp() override
    {
        UpdateFixture::SetUp();
        if (HasFatalFailure())
            return;
        // An administrator, as the once-a-day message tells them.
        db.exec("insert into usuarios (userid, usrnom, passwr, admin, estado) "
                "values ('02000', 'Jefe de sistemas', '', 1, 1)");
    }

    // A module program carrying version at path.
    static void makeModule(const QString &path, const QString &version)
    {
        QString log;
        ASSERT_TRUE(withVersion(systemProgram(), path, version, &log)) << log.toStdString();
    }
    // Module 07 at version on the server, each file signed by the test's key.
    QByteArray offerModule(const QString &version)
    {
        const QString built = dir.filePath(QStringLiteral("built-module"));
        makeModule(built, version);
        const QByteArray program = readFile(built);
        publishFile(QStringLiteral("module07.ver"), version.toLatin1().leftJustified(9, ' '));
        publishFile(QStringLiteral("module07.zip"), zlibCompress(program));
        return program;
    }
    // A manifest naming what the server holds, signed by the test's key.
    void publishManifest(qint64 sequence, const QStringList &names)
    {
        ReleaseManifest manifest;
        manifest.sequence = 1234567;
        manifest.published = QDateTime::currentDateTimeUtc();
        manifest.expires = manifest.published.addDays(30);
        for (const QString &name : names)
            manifest.files.insert(
                name, releaseFileOf(readFile(ftpRoot() + QStringLiteral("/v7/") + name)));
        manifest.moduleVersions.insert(
            QStringLiteral("07"),
            QString::fromLatin1(
                readFile(ftpRoot() + QStringLiteral("/v7/module07.ver")).trimmed()));
        // The number written by hand: past the bound, the tool refuses to write it.
        QByteArray json = manifestJson(manifest);
        ASSERT_TRUE(json.contains("\"sequence\": 1234567"));
        json.replace("\"sequence\": 1234567", "\"sequence\": " + QByteArray::number(sequence));
        ASSERT_TRUE(putFtpFile(QStringLiteral("v7/release.json"), json));
        ASSERT_TRUE(
            putFtpFile(QStringLiteral("v7/release.json.sig"), signatureLine(json, key.secretKey)));
    }
    int messagesTo(const QString &userid) const
    {
        return db.scalar("select count(*) from sysmsg where usrfin = ?", {userid}).toInt();
    }
    QString installedModule() const { return inApp(QStringLiteral("module07.exe")); }
};

} // namespace

TEST_F(ReleaseGateTest, WithoutAnyKeyNoUpdateOfCodeOrDatabaseIsInstalled)
{
    // Everything offered is signed, by a key this site does not have: a
    // site with no key of its own, on a build that carries none.
    makeModule(installedModule(), QStringLiteral("7.06.0005"));
    const QByteArray installed = readFile(installedModule());
    offerModule(QStringLiteral("7.06.0006"));
    makeModule(inShared(QStringLiteral("module07.exe")), QStringLiteral("7.06.0006"));
    signFile(inShared(QStringLiteral("module07.exe")));
    makeModule(inShared(QStringLiteral("talmeno")), QStringLiteral("7.06.0006"));
    signFile(inShared(QStringLiteral("talmeno")));
    publishFile(QStringLiteral("system.ver"), "7.06.0006\r\n");
    ASSERT_TRUE(createDbpatchTable());
    db.exec("replace into gblpar (nompar, valpar) values ('database', '7.01.05')");
    publishFile(QStringLiteral("dbcab.db"), "7.01.0620240115P070106;\r\n");
    publishFile(QStringLiteral("P070106.qry"), "01 M update gblpar set valpar = 'x';\r\n");

    source.install.publicKey.clear();
    source.runningProgram = inApp(QStringLiteral("talmeno"));
    makeModule(source.runningProgram, QStringLiteral("7.06.0005"));
    struct Step
    {
        const char *name;
        std::function<bool(QString *why)> run;
    };
    const Step steps[] = {
        {"module from the update server",
         [&](QString *why) {
             source.viaFtp = true;
             return updateModuleExecutable(QStringLiteral("07"), source, why);
         }},
        {"module from the shared folder",
         [&](QString *why) {
             source.viaFtp = false;
             return updateModuleExecutable(QStringLiteral("07"), source, why);
         }},
        {"system from the update server",
         [&](QString *) {
             updsysftp(source);
             return false;
         }},
        {"system from the shared folder",
         [&](QString *) {
             updsysdir(source);
             return false;
         }},
        {"database patches",
         [&](QString *) {
             SysInfo.install = source.install;
             AppParams.ftpup = source.ftpServer;
             AppParams.database = QStringLiteral("7.01.05");
             upddb();
             return false;
         }},
    };
    MessageBoxWatcher boxes;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        db.exec("delete from usrlog");
        QString why;
        EXPECT_FALSE(step.run(&why));
        EXPECT_EQ(readFile(installedModule()), installed);
        EXPECT_FALSE(QFile::exists(inApp(QStringLiteral("talupd.sh"))));
        EXPECT_EQ(db.scalar("select count(*) from dbpatch").toInt(), 0);
        // The rows loaded before still run (none here); nothing new is loaded.
        const QStringList refusals = db.auditTexts().filter(QStringLiteral("Update "));
        ASSERT_EQ(refusals.size(), 1) << db.auditTexts().join(u'|').toStdString();
        EXPECT_TRUE(refusals.first().startsWith(
            QStringLiteral("Update Manifest no update-signing key")))
            << refusals.first().toStdString();
    }
    EXPECT_TRUE(boxes.texts.isEmpty());
    // Told once a day, not at every step.
    EXPECT_EQ(messagesTo(QStringLiteral("02000")), 1);
}

TEST_F(ReleaseGateTest, AManifestOverItsCapIsToldAsTooLargeNotMissing)
{
    makeModule(installedModule(), QStringLiteral("7.06.0005"));
    const QByteArray installed = readFile(installedModule());
    offerModule(QStringLiteral("7.06.0006"));
    makeModule(inShared(QStringLiteral("module07.exe")), QStringLiteral("7.06.0006"));
    signFile(inShared(QStringLiteral("module07.exe")));
    // Every file is signed on its own, as before manifests: a manifest the
    // workstation cannot take must not let it fall back to them.
    const QByteArray huge(kManifestLimit + 1, ' ');
    ASSERT_TRUE(putFtpFile(QStringLiteral("v7/release.json"), huge));
    ASSERT_TRUE(writeFile(inShared(QStringLiteral("release.json")), huge));
    for (const bool viaFtp : {true, false}) {
        SCOPED_TRACE(viaFtp ? "update server" : "shared folder");
        db.exec("delete from usrlog");
        source.viaFtp = viaFtp;
        QString why;
        EXPECT_FALSE(updateModuleExecutable(QStringLiteral("07"), source, &why));
        EXPECT_TRUE(why.contains(QStringLiteral("too large"))) << why.toStdString();
        EXPECT_FALSE(why.contains(QStringLiteral("missing"))) << why.toStdString();
        EXPECT_EQ(readFile(installedModule()), installed);
        EXPECT_EQ(db.auditTexts().filter(QStringLiteral("too large")).size(), 1)
            << db.auditTexts().join(u'|').toStdString();
    }
}

TEST_F(ReleaseGateTest, ASequencePastWhatJsonCarriesIsRefused)
{
    const qint64 limit = kManifestSequenceLimit;
    struct Case
    {
        const char *name;
        qint64 sequence;
        bool installed;
    };
    const Case cases[] = {
        {"2^53", limit, true},
        {"2^53 + 1", limit + 1, false},
        {"2^63 - 1", std::numeric_limits<qint64>::max(), false},
    };
    source.viaFtp = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearFtpFolder();
        db.exec("delete from gblpar where nompar like 'updseq%'");
        makeModule(installedModule(), QStringLiteral("7.06.0005"));
        const QByteArray installed = readFile(installedModule());
        const QByteArray offered = offerModule(QStringLiteral("7.06.0006"));
        publishManifest(c.sequence,
                        {QStringLiteral("module07.ver"), QStringLiteral("module07.zip")});
        QString why;
        EXPECT_EQ(updateModuleExecutable(QStringLiteral("07"), source, &why), c.installed)
            << why.toStdString();
        EXPECT_TRUE(readFile(installedModule()) == (c.installed ? offered : installed));
        // A number refused is not kept as the highest seen either.
        EXPECT_EQ(
            db.scalar("select count(*) from gblpar where nompar = ?", {ReleaseGate::sequenceKey()})
                .toInt(),
            c.installed ? 1 : 0);
    }
}
