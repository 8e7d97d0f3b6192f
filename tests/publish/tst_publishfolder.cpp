// talbase publish and verify on a local update folder holding what they must
// not take: links, special files, names the workstations refuse, a sequence
// at its bound. Each is refused by name, before anything is written.
#include "base/signature.h"
#include "tests/support/printers.h"
#include "tests/update/updatetestutil.h"
#include "update/releasemanifest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

using namespace updatetest;

namespace {

struct ToolRun
{
    int status = -1;
    QString output;
};

// Long enough for any publish here; a tool that hangs on a FIFO fails the test.
constexpr int kToolMilliseconds = 60000;

ToolRun talbase(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TALBASE_TOOL), arguments);
    ToolRun run;
    if (!process.waitForStarted(kToolMilliseconds) || !process.waitForFinished(kToolMilliseconds)) {
        process.kill();
        process.waitForFinished();
        run.output = QStringLiteral("did not finish: ") + QString::fromUtf8(process.readAll());
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Every entry under folder (links not followed) with its bytes and mode.
QMap<QString, QString> snapshot(const QString &folder)
{
    QMap<QString, QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString what = info.isSymLink() ? QStringLiteral("link to ") + info.symLinkTarget()
            : info.isFile()             ? QString::fromLatin1(readFile(path).toHex())
                                        : QStringLiteral("special");
        entries.insert(QDir(folder).relativeFilePath(path),
                       what + u' ' + QString::number(int(info.permissions()), 16));
    }
    return entries;
}

class PublishFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const ToolRun keys = talbase({QStringLiteral("keygen"), path(QStringLiteral("keys"))});
        ASSERT_EQ(keys.status, 0) << keys.output.toStdString();
        nextFolders();
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("elsewhere"))));
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    // A fresh root and shared folder for each case of a table.
    void nextFolders()
    {
        ++m_folders;
        ASSERT_TRUE(QDir().mkpath(root()));
        ASSERT_TRUE(QDir().mkpath(share()));
    }
    QString root() const { return path(QStringLiteral("root%1").arg(m_folders)); }
    QString v7(const QString &name = {}) const { return root() + QStringLiteral("/v7/") + name; }
    QString share() const { return path(QStringLiteral("share%1").arg(m_folders)); }
    QString secretKeyFile() const { return path(QStringLiteral("keys/update.key")); }
    QString publicKeyFile() const { return path(QStringLiteral("keys/update.pub")); }

    ToolRun publishPatch(const QStringList &more = {}) const
    {
        const QString sql = path(QStringLiteral("p.sql"));
        EXPECT_TRUE(writeFile(sql, "select 1;\n"));
        QStringList arguments {QStringLiteral("publish"), QStringLiteral("--key"), secretKeyFile(),
                               QStringLiteral("--to"), root()};
        if (!QFile::exists(v7(QStringLiteral("dbcab.db"))))
            arguments << QStringLiteral("--version") << QStringLiteral("7.01.06");
        return talbase(arguments + QStringList {QStringLiteral("--patch"), sql} + more);
    }
    ToolRun publishShared() const
    {
        return talbase({QStringLiteral("publish"), QStringLiteral("--key"), secretKeyFile(),
                        QStringLiteral("--to"), share(), QStringLiteral("--shared")});
    }
    ToolRun verify(bool shared = false) const
    {
        QStringList arguments {QStringLiteral("verify"), QStringLiteral("--key"), publicKeyFile()};
        if (shared)
            arguments << QStringLiteral("--shared");
        return talbase(arguments << (shared ? share() : root()));
    }
    QByteArray secretKey() const
    {
        return QByteArray::fromBase64(readFile(secretKeyFile()).trimmed());
    }

    QTemporaryDir dir;
    int m_folders = 0;
};

} // namespace

TEST_F(PublishFolderTest, LinksAndSpecialFilesAreRefusedByNameAndNeverWrittenThrough)
{
    // A file of someone else's, readable by its owner only.
    const QString victim = path(QStringLiteral("elsewhere/secret"));
    ASSERT_TRUE(writeFile(victim, "not for the update server"));
    ASSERT_TRUE(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const auto fifo = [](const QString &at) {
        EXPECT_EQ(mkfifo(QFile::encodeName(at).constData(), 0600), 0) << at.toStdString();
    };
    struct Case
    {
        const char *name;
        bool shared;
        QString planted; // the name refused
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link named like a module", false, QStringLiteral("module07.zip"),
         [&] {
             QFile::link(victim, v7(QStringLiteral("module07.zip")));
         }},
        {"a link in place of the manifest's signature", false, QStringLiteral("release.json.sig"),
         [&] {
             QFile::remove(v7(QStringLiteral("release.json.sig")));
             QFile::link(victim, v7(QStringLiteral("release.json.sig")));
         }},
        {"a FIFO in place of the manifest", false, QStringLiteral("release.json"),
         [&] {
             QFile::remove(v7(QStringLiteral("release.json")));
             fifo(v7(QStringLiteral("release.json")));
         }},
        {"a link to /dev/zero in a shared folder", true, QStringLiteral("module09.exe"),
         [&] {
             QFile::link(QStringLiteral("/dev/zero"), share() + QStringLiteral("/module09.exe"));
         }},
        {"a FIFO in a shared folder", true, QStringLiteral("talmeno"),
         [&] {
             fifo(share() + QStringLiteral("/talmeno"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextFolders();
        const ToolRun first = c.shared ? publishShared() : publishPatch();
        ASSERT_EQ(first.status, 0) << first.output.toStdString();
        c.plant();
        const QString folder = c.shared ? share() : v7();
        const QMap<QString, QString> before = snapshot(folder);
        const ToolRun run = c.shared ? publishShared() : publishPatch();
        EXPECT_EQ(run.status, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.planted)) << run.output.toStdString();
        EXPECT_EQ(snapshot(folder), before) << run.output.toStdString();
        EXPECT_EQ(readFile(victim), QByteArray("not for the update server"));
        EXPECT_EQ(QFile::permissions(victim) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const ToolRun checked = verify(c.shared);
        EXPECT_EQ(checked.status, 1) << checked.output.toStdString();
        EXPECT_TRUE(checked.output.contains(c.planted)) << checked.output.toStdString();
    }
}

TEST_F(PublishFolderTest, NamesTheWorkstationsRefuseAreNotPublished)
{
    const ToolRun first = publishPatch();
    ASSERT_EQ(first.status, 0) << first.output.toStdString();
    const QStringList strays = {QStringLiteral("a b"), QStringLiteral("-dash"),
                                QStringLiteral("caf\u00e9"), QString(70, u'x')};
    for (const QString &name : strays)
        ASSERT_TRUE(writeFile(v7(name), "stray"));
    const QMap<QString, QString> before = snapshot(v7());

    const ToolRun run = publishPatch();
    EXPECT_EQ(run.status, 1) << run.output.toStdString();
    for (const QString &name : strays)
        EXPECT_TRUE(run.output.contains(u'"' + name + u'"')) << name.toStdString() << '\n'
                                                             << run.output.toStdString();
    EXPECT_EQ(snapshot(v7()), before);

    const ToolRun checked = verify();
    EXPECT_EQ(checked.status, 1);
    for (const QString &name : strays)
        EXPECT_TRUE(checked.output.contains(v7(name) + QStringLiteral(": not a name")))
            << name.toStdString() << '\n'
            << checked.output.toStdString();
}

TEST_F(PublishFolderTest, AManifestOverTheWorkstationsCapIsNotPublished)
{
    const ToolRun first = publishPatch();
    ASSERT_EQ(first.status, 0) << first.output.toStdString();
    // Taken in with --adopt: files a publish did not write are refused otherwise.
    QStringList adopt {QStringLiteral("publish"), QStringLiteral("--key"), secretKeyFile(),
                       QStringLiteral("--to"), root()};
    for (int i = 0; i < 8000; ++i) {
        const QString name = QStringLiteral("file%1.dat").arg(i, 5, 10, QLatin1Char('0'));
        ASSERT_TRUE(writeFile(v7(name), QByteArray::number(i)));
        adopt << QStringLiteral("--adopt") << name;
    }
    const QByteArray manifest = readFile(v7(QStringLiteral("release.json")));
    const ToolRun run = talbase(adopt);
    EXPECT_EQ(run.status, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(
        QStringLiteral("more than the %1 a workstation reads").arg(kManifestLimit)))
        << run.output.toStdString();
    EXPECT_EQ(readFile(v7(QStringLiteral("release.json"))), manifest);
}

TEST_F(PublishFolderTest, SequenceNumbersStopAtTheirBound)
{
    const ToolRun first = publishPatch();
    ASSERT_EQ(first.status, 0) << first.output.toStdString();
    const std::optional<ReleaseManifest> published =
        parseManifest(readFile(v7(QStringLiteral("release.json"))), nullptr);
    ASSERT_TRUE(published);
    // The folder's manifest signed again with a number near the bound.
    const auto signAt = [&](qint64 sequence) {
        ReleaseManifest manifest = *published;
        manifest.sequence = sequence;
        const QByteArray json = manifestJson(manifest);
        ASSERT_TRUE(writeFile(v7(QStringLiteral("release.json")), json));
        ASSERT_TRUE(writeFile(v7(QStringLiteral("release.json.sig")),
                              updatesig::signDetached(json, secretKey()).toBase64() + '\n'));
    };
    signAt(kManifestSequenceLimit - 1);
    const ToolRun last = publishPatch();
    ASSERT_EQ(last.status, 0) << last.output.toStdString();
    const std::optional<ReleaseManifest> atBound =
        parseManifest(readFile(v7(QStringLiteral("release.json"))), nullptr);
    ASSERT_TRUE(atBound);
    EXPECT_EQ(atBound->sequence, kManifestSequenceLimit);

    const QMap<QString, QString> before = snapshot(v7());
    const ToolRun past = publishPatch();
    EXPECT_EQ(past.status, 1) << past.output.toStdString();
    EXPECT_TRUE(past.output.contains(
        QStringLiteral("no manifest sequence number follows %1").arg(kManifestSequenceLimit)))
        << past.output.toStdString();
    EXPECT_EQ(snapshot(v7()), before);
}
