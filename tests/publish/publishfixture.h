// The fixture of the publishing tests: a key of their own, the FTP
// server's folder emptied, a signed-in workstation taking updates from it,
// and talbase run as the administrator runs it.
#pragma once

#include "base/connections.h"
#include "base/signature.h"
#include "core/dbtables.h"
#include "core/session.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "tests/update/patchtestutil.h"
#include "tests/update/updatefixture.h"
#include "tests/update/updatetestutil.h"
#include "update/dbupdate.h"
#include "update/ftpget.h"
#include "update/moduleupdate.h"
#include "update/releasegate.h"
#include "update/releasemanifest.h"
#include "update/selfupdate.h"
#include "update/versions.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace publishtest {

using namespace patchtest;
using namespace updatetest;

// status stays -1 when the tool fails to start, exceeds the timeouts or crashes; otherwise it
// holds the exit code.
struct ToolRun
{
    int status = -1;
    QString output;
};

// Runs TALBASE_TOOL with the given arguments. It waits up to 30 s for the tool to start and 120 s
// for it to finish, and output is collected whether or not the run succeeded. An empty environment
// leaves the inherited one in place.
inline ToolRun talbase(const QStringList &arguments, const QProcessEnvironment &environment = {})
{
    QProcess process;
    // Merges stderr into stdout so output holds both in the order they were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TALBASE_TOOL), arguments);
    ToolRun run;
    if (process.waitForStarted(30000) && process.waitForFinished(120000)
        && process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Every file under folder, hidden ones included, with its bytes.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // Keys are paths relative to folder, so a snapshot can be restored into the same layout.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Puts folder back as files held it: files it lacks are written, others removed.
inline void restore(const QString &folder, const QMap<QString, QByteArray> &files)
{
    // The first pass deletes each file whose relative path is not in files. The second pass writes
    // every entry, overwriting files that are present as well as recreating missing ones.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!files.contains(QDir(folder).relativeFilePath(path)))
            QFile::remove(path);
    }
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        EXPECT_TRUE(writeFile(QDir(folder).filePath(file.key()), *file));
}

class PublishTest : public ::testing::Test
{
protected:
    // Each test starts with an emptied FTP folder and a fresh key pair that keygen writes under
    // dir/keys. The public key must be read and checked before signInForFtpUpdates receives it.
    // gblpar's ftpup points at the harness server before the sign-in.
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        ASSERT_FALSE(ftpRoot().isEmpty()) << "no FTP server";
        ASSERT_TRUE(dir.isValid());
        clearFtpFolder();
        const ToolRun keys = talbase({QStringLiteral("keygen"), path(QStringLiteral("keys"))});
        ASSERT_EQ(keys.status, 0) << keys.output.toStdString();
        publicKey = QString::fromLatin1(readFile(publicKeyFile()).trimmed());
        ASSERT_TRUE(updatesig::isPublicKey(publicKey));

        db.openSessionConnections();
        // An administrator as the patch procedure tells them.
        db.exec("insert into usuarios (userid, usrnom, passwr, admin, estado) "
                "values ('02000', 'Jefe de sistemas', '', 1, 1)");
        db.exec("update gblpar set valpar = ? where nompar = 'ftpup'", {ftpServer()});
        signInForFtpUpdates(publicKey, app(),
                            program(QStringLiteral("running"), QStringLiteral("7.06.0005")),
                            &source);
    }
    // Clears the public key from the shared SysInfo so a later test does not inherit it.
    void TearDown() override
    {
        SysInfo.install.publicKey.clear();
        closeSessionConnections();
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    QString secretKeyFile() const { return path(QStringLiteral("keys/update.key")); }
    QString publicKeyFile() const { return path(QStringLiteral("keys/update.pub")); }
    QString app() const { return path(QStringLiteral("app")); }
    // The v7 folder under the FTP root, where the manifest is read from.
    static QString v7(const QString &name) { return ftpRoot() + QStringLiteral("/v7/") + name; }

    // A program carrying version, made once per name.
    QString program(const QString &name, const QString &version) const
    {
        const QString target = path(name);
        QString log;
        // A failure is recorded, but target is still returned, so the caller proceeds with
        // whatever was written.
        EXPECT_TRUE(withVersion(systemProgram(), target, version, &log)) << log.toStdString();
        return target;
    }
    QString file(const QString &name, const QByteArray &data) const
    {
        EXPECT_TRUE(writeFile(path(name), data));
        return path(name);
    }
    // Each of the six names becomes a file named tag + name holding "Talmeno <tag> <name>\n",
    // passed as "--file name=path". For tag "a", "atalbase.dll" holds "Talmeno a talbase.dll\n".
    // Different tags give each release different contents.
    QStringList otherSystemFiles(const QString &tag) const
    {
        QStringList arguments;
        for (const char *name :
             {"talbase.dll", "talerror.dll", "tallng.dll", "syserr.db", "pdfw", "7zr"})
            arguments << QStringLiteral("--file")
                      << QLatin1String(name) + u'='
                    + file(tag + QLatin1String(name),
                           "Talmeno " + tag.toLatin1() + ' ' + name + '\n');
        return arguments;
    }
    // The harness server's account as a publish names it; the password
    // goes in the environment.
    static QString ftpUrl(const QString &scheme = QStringLiteral("ftp"),
                          const QString &server = ftpServer())
    {
        // Gives "<scheme>://<user>@<server>/"; the password is never part of the URL.
        return QStringLiteral("%1://%2@%3/").arg(scheme, ftpUser(), server);
    }
    static QProcessEnvironment ftpEnvironment()
    {
        // Starts from the system environment so the tool keeps everything else it inherits, then
        // adds the password.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TALBASE_FTP_PASSWORD"), ftpPassword());
        return environment;
    }
    ToolRun publish(const QStringList &more, const QString &root = ftpRoot()) const
    {
        // Builds "publish --key <secret key> --to <root>", followed by the extra arguments.
        return talbase(QStringList {QStringLiteral("publish"), QStringLiteral("--key"),
                                    secretKeyFile(), QStringLiteral("--to"), root}
                           + more,
                       ftpEnvironment());
    }
    ToolRun verify(const QString &root = ftpRoot(), const QStringList &more = {}) const
    {
        // The root comes last, after any extra arguments.
        return talbase(
            QStringList {QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile()} + more
                + QStringList {root},
            ftpEnvironment());
    }
    // A first release: patch 7.01.06, module 01 and the system at 7.06.0007.
    void publishFirstRelease(const QString &root = ftpRoot())
    {
        const ToolRun run = publish(
            QStringList {
                QStringLiteral("--version"), QStringLiteral("7.01.06"), QStringLiteral("--patch"),
                file(QStringLiteral("p1.sql"), "select 1;\n"), QStringLiteral("--module"),
                QStringLiteral("01=") + program(QStringLiteral("m7"), QStringLiteral("7.06.0007")),
                QStringLiteral("--system"),
                program(QStringLiteral("s7"), QStringLiteral("7.06.0007"))}
                + otherSystemFiles(QStringLiteral("a")),
            root);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(run.status, 0) << run.output.toStdString();
    }
    ReleaseManifest manifest() const
    {
        // If the manifest cannot be parsed, a failure is recorded and an empty ReleaseManifest is
        // returned.
        const auto parsed = parseManifest(readFile(v7(QLatin1String(kManifestName))), nullptr);
        EXPECT_TRUE(parsed.has_value());
        return parsed.value_or(ReleaseManifest {});
    }
    QStringList preparedSystemFiles() const
    {
        // Files in app whose names start with "syspatch.", sorted by name.
        return QDir(app()).entryList({QStringLiteral("syspatch.*")}, QDir::Files, QDir::Name);
    }
    int messagesTo(const QString &userid) const
    {
        // Counts the sysmsg rows whose usrfin is userid.
        return db.scalar("select count(*) from sysmsg where usrfin = ?", {userid}).toInt();
    }

    // Holds the keys, built programs, written files and the app folder; QTemporaryDir removes it
    // when the fixture is destroyed.
    QTemporaryDir dir;
    TestDatabase db {QStringLiteral("publish"), TestDatabase::WithDemoData};
    QString publicKey;
    // Filled through the pointer passed to signInForFtpUpdates in SetUp.
    UpdateSource source;
};

} // namespace publishtest
