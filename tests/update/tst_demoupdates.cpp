// The demo environment's update server content (scripts/demo-updates.sh,
// talbase publish), published onto the harness's FTP server and taken
// through the program's own steps: a manifest signed by the key made at
// set-up, the system and the module newer than the build, the patch applying
// to the demo database.
#include "base/signature.h"
#include "core/dbtables.h"
#include "core/session.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"
#include "tests/update/patchtestutil.h"
#include "tests/update/updatefixture.h"
#include "tests/update/updatetestutil.h"
#include "update/dbupdate.h"
#include "update/moduleupdate.h"
#include "update/releasemanifest.h"
#include "update/selfupdate.h"
#include "update/versions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace patchtest;
using namespace updatetest;

namespace {

// Each test gets a new demo database and a v7 folder filled by demo-updates.sh with signed update
// content. The keys are made in the test's temporary directory.
class DemoUpdatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        ASSERT_FALSE(ftpRoot().isEmpty()) << "no FTP server";
        ASSERT_TRUE(dir.isValid());
        // Empties v7 first so only what the script publishes is there for the file-list checks.
        clearFtpFolder();
        QString log;
        // The script gets the FTP root, the keys folder, the talbase tool, the program and module
        // to publish, and the module code 01; its output is shown on failure.
        ASSERT_TRUE(runTool(QStringLiteral("bash"),
                            {testenv::sourceDir() + QStringLiteral("/scripts/demo-updates.sh"),
                             ftpRoot(), keys(), builtProgram(QStringLiteral("base/talbase")),
                             program(), module(), QStringLiteral("01")},
                            &log))
            << log.toStdString();
        // The public key the script made, trimmed of any line end; the sign-in and the manifest
        // checks use it.
        publicKey = QString::fromLatin1(readFile(keys() + QStringLiteral("/update.pub")).trimmed());
        ASSERT_TRUE(updatesig::isPublicKey(publicKey)) << publicKey.toStdString();

        // Opened before the sign-in, which fills source for the update calls.
        db.openSessionConnections();
        ASSERT_NO_FATAL_FAILURE(signInForFtpUpdates(publicKey, app(), program(), &source));
    }
    void TearDown() override
    {
        // SysInfo is process-wide, so the key the sign-in set is cleared for later tests.
        SysInfo.install.publicKey.clear();
        closeSessionConnections();
    }

    QString keys() const { return dir.filePath(QStringLiteral("keys")); }
    QString app() const { return dir.filePath(QStringLiteral("app")); }
    // Path of a published file on the server's disk, read directly rather than over FTP.
    QString v7(const QString &name) const { return ftpRoot() + QStringLiteral("/v7/") + name; }
    static QString program() { return builtProgram(QStringLiteral("app/talmeno")); }
    static QString module() { return builtProgram(QStringLiteral("tools/talmeno-demo-module")); }

    QTemporaryDir dir;
    // Named demoupdates and loaded with the demo data, which the patch test applies to.
    TestDatabase db {QStringLiteral("demoupdates"), TestDatabase::WithDemoData};
    QString publicKey;
    UpdateSource source;
};

TEST_F(DemoUpdatesTest, TheManifestSignedWithTheKeyMadeAtSetUpNamesEveryFile)
{
    // Listed sorted by name, to compare with the sorted expectations below.
    const QStringList files =
        QDir(ftpRoot() + QStringLiteral("/v7")).entryList(QDir::Files, QDir::Name);
    QString why;
    const auto manifest =
        checkedManifest(readFile(v7(QLatin1String(kManifestName))),
                        readFile(v7(QLatin1String(kManifestSignatureName))), publicKey, &why);
    ASSERT_TRUE(manifest.has_value()) << why.toStdString();
    QStringList expected = {QStringLiteral("P070106.qry"), QStringLiteral("dbcab.db"),
                            QStringLiteral("module01.ver"), QStringLiteral("module01.zip"),
                            QStringLiteral("system.ver")};
    // Seven system parts, syspatch.z01 to syspatch.z07, making twelve names with the five above.
    for (int n = 1; n <= 7; ++n)
        expected << QStringLiteral("syspatch.z0%1").arg(n);
    expected.sort();
    EXPECT_EQ(manifest->files.keys(), expected);
    QStringList withManifest = expected;
    withManifest << QLatin1String(kManifestName) << QLatin1String(kManifestSignatureName);
    withManifest.sort();
    // The folder holds exactly those twelve plus the manifest and its signature: fourteen files,
    // none unlisted.
    EXPECT_EQ(files, withManifest);
    for (const QString &name : expected)
        EXPECT_TRUE(fileMatchesManifest(*manifest, name, v7(name), &why)) << why.toStdString();
    EXPECT_EQ(manifest->patchVersion, QStringLiteral("7.01.06"));
    // Only the public half is needed by an installation; the secret stays private.
    EXPECT_EQ(QFile::permissions(keys() + QStringLiteral("/update.key"))
                  & (QFile::ReadGroup | QFile::ReadOther),
              QFileDevice::Permissions());
}

TEST_F(DemoUpdatesTest, SelfUpdateAndModuleUpdateInstallTheNewerVersion)
{
    // The built program's version, which the published system.ver must be newer than.
    const QString running = filever(program());
    ASSERT_FALSE(running.isEmpty());
    const QString offered = readver(v7(QStringLiteral("system.ver")));
    EXPECT_TRUE(isNewerVersion(offered, running)) << offered.toStdString();

    MessageBoxWatcher boxes;
    // The count below expects exactly one message box during the self-update.
    updsysftp(source);
    EXPECT_EQ(boxes.titles.size(), 1);
    // Each of the seven parts lands in the app folder as syspatch.01 to syspatch.07.
    for (int n = 1; n <= 7; ++n)
        EXPECT_TRUE(QFile::exists(app() + QStringLiteral("/syspatch.0%1").arg(n))) << n;
    // The prepared program is the newer version, whole.
    EXPECT_EQ(filever(app() + QStringLiteral("/syspatch.01")), offered);
    EXPECT_TRUE(QFile::exists(app() + QStringLiteral("/talupd.sh")));

    // The installed module is the build's stand-in, as the demo installs it.
    const QString installed = app() + QStringLiteral("/Module01.exe");
    // The module update needs an installed executable to replace; the copy starts at the build's
    // version.
    ASSERT_TRUE(QFile::copy(module(), installed));
    QString why;
    EXPECT_TRUE(updateModuleExecutable(QStringLiteral("01"), source, &why)) << why.toStdString();
    EXPECT_EQ(filever(installed), readver(v7(QStringLiteral("module01.ver"))));
    EXPECT_TRUE(QFile::permissions(installed) & QFile::ExeOwner);
    // Both audit lines carry the system.ver version, so with the check above, module01.ver must
    // name that same version.
    EXPECT_EQ(db.auditTexts(),
              QStringList({QStringLiteral("Update System Version: ") + offered,
                           QStringLiteral("Update Module 01 Version: ") + offered}));
    EXPECT_EQ(db.scalar("select detmsg from sysmsg where usrfin = 'ADMIN'").toString(),
              QStringLiteral("Actualizado module01 Version: ") + offered);
}

TEST_F(DemoUpdatesTest, PatchAppliesCleanlyToTheDemoDatabase)
{
    // upddb needs the dbpatch table and an ftpup that points at the harness's server;
    // AppParams.database takes the version stored in gblpar.
    ASSERT_TRUE(createDbpatchTable());
    db.exec("update gblpar set valpar = ? where nompar = 'ftpup'", {ftpServer()});
    AppParams.database =
        db.scalar("select valpar from gblpar where nompar = 'database'").toString();

    QString description;
    EXPECT_TRUE(upddb(&description)) << description.toStdString();

    // Three patch rows, and none left in any state but P.
    EXPECT_EQ(db.scalar("select count(*) from dbpatch").toInt(), 3);
    EXPECT_EQ(db.scalar("select count(*) from dbpatch where estado <> 'P'").toInt(), 0);
    EXPECT_TRUE(db.scalar("select valpar from gblpar where nompar = 'database'")
                    .toString()
                    .startsWith(QStringLiteral("7.01.06")));
    EXPECT_EQ(db.scalar("select detalle from talavisos").toString(),
              QStringLiteral("Parche de demostración 7.01.06 aplicado"));
    EXPECT_FALSE(
        db.scalar("select valpar from gblpar where nompar = 'horario'").toString().isEmpty());
    const QStringList audit = db.auditTexts();
    // One audit line per patch row, each for 7.01.06.
    EXPECT_EQ(audit.filter(QStringLiteral("Exec M ProcDB: 7.01.06.")).size(), 3)
        << audit.join(u'|').toStdString();
    EXPECT_TRUE(audit.filter(QStringLiteral("Update DB Fin")).isEmpty());
}

} // namespace
