// The manifest's own rules, shared by the tool that writes it and the
// workstations that read it, and the reader of update folders' files.
#include "base/signature.h"
#include "tests/support/printers.h"
#include "tests/update/updatetestutil.h"
#include "update/regularfile.h"
#include "update/releasemanifest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace updatetest;

namespace {

// Each entry is releaseFileOf over the name's own UTF-8 bytes, so every name gets a distinct entry
// without any file on disk; the manifest is published now, expires in 30 days, and its sequence
// defaults to 7.
ReleaseManifest manifestWith(const QStringList &names, qint64 sequence = 7)
{
    ReleaseManifest manifest;
    manifest.sequence = sequence;
    manifest.published = QDateTime::currentDateTimeUtc();
    manifest.expires = manifest.published.addDays(30);
    for (const QString &name : names)
        manifest.files.insert(name, releaseFileOf(name.toUtf8()));
    return manifest;
}

} // namespace

// Every case goes through two checks that must agree with valid: isValidManifest on the struct,
// and parseManifest on the JSON written from it. The cases put the name cap at 64 characters (65
// is refused) and allow only ASCII names with no blank, slash, leading dash or leading dot. They
// refuse sequence 0 and accept sequences up to kManifestSequenceLimit, which the labels give as
// 2^53.
TEST(ReleaseManifest, NamesAndSequencesOutsideTheWorkstationsRulesAreRefused)
{
    const qint64 limit = kManifestSequenceLimit;
    struct Case
    {
        const char *name;
        QStringList files;
        qint64 sequence;
        bool valid;
    };
    const Case cases[] = {
        {"the usual names", {"module07.zip", "P070106.qry", "dbcab.db", "syspatch.z01"}, 7, true},
        {"64 characters", {QString(64, u'a')}, 7, true},
        {"65 characters", {QString(65, u'a')}, 7, false},
        {"70 characters", {QString(70, u'b')}, 7, false},
        {"a blank", {"a b"}, 7, false},
        {"a leading dash", {"-dash"}, 7, false},
        {"a leading dot", {".hidden"}, 7, false},
        {"a letter outside ASCII", {QStringLiteral("caf\u00e9")}, 7, false},
        {"a path", {"v7/module07.zip"}, 7, false},
        {"a bad name among good ones", {"dbcab.db", "a b"}, 7, false},
        {"sequence 2^53", {"dbcab.db"}, limit, true},
        {"sequence past 2^53", {"dbcab.db"}, limit + 1, false},
        {"sequence 2^63-1", {"dbcab.db"}, std::numeric_limits<qint64>::max(), false},
        {"sequence 0", {"dbcab.db"}, 0, false},
    };
    for (const Case &c : cases) {
        const ReleaseManifest manifest = manifestWith(c.files, c.sequence);
        QString why;
        EXPECT_EQ(isValidManifest(manifest, &why), c.valid) << c.name << ": " << why.toStdString();
        // What the tool refuses to write, the workstation refuses to read, and the other way round.
        QString parsedWhy;
        // manifestJson still writes JSON for an invalid manifest here, so parsing it back checks
        // that the reader refuses exactly what the validator refuses.
        EXPECT_EQ(parseManifest(manifestJson(manifest), &parsedWhy).has_value(), c.valid)
            << c.name << ": " << parsedWhy.toStdString();
        // A refusal must always come with a reason; an accepted manifest may leave why empty.
        if (!c.valid)
            EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}

// 8000 entries push the written JSON past kManifestLimit, and the reason must give the file count,
// not just a size.
TEST(ReleaseManifest, AManifestOverTheWorkstationsCapIsRefusedAsTooLarge)
{
    QStringList names;
    // The arg call pads to five digits, so 7 becomes file00007.dat and every name stays within the
    // name rules.
    for (int i = 0; i < 8000; ++i)
        names << QStringLiteral("file%1.dat").arg(i, 5, 10, QLatin1Char('0'));
    const ReleaseManifest manifest = manifestWith(names);
    ASSERT_GT(manifestJson(manifest).size(), kManifestLimit);
    QString why;
    EXPECT_FALSE(isValidManifest(manifest, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("8000 files"))) << why.toStdString();
}

// Going by the cases, the next sequence is the larger of now and previous + 1. Previous 0 or 42
// gives now, and now + 5 gives now + 6. limit - 1 gives exactly limit, and at limit or above there
// is no next number.
TEST(ReleaseManifest, SequencesStayWithinWhatJsonCarriesExactly)
{
    const qint64 limit = kManifestSequenceLimit;
    const qint64 now = 1'800'000'000;
    struct Case
    {
        const char *name;
        qint64 previous;
        std::optional<qint64> next;
    };
    const Case cases[] = {
        {"first manifest: the time", 0, now},
        {"a lower previous: the time", 42, now},
        {"a previous past the time: one more", now + 5, now + 6},
        {"just below the bound", limit - 1, limit},
        {"at the bound", limit, std::nullopt},
        {"2^63-1", std::numeric_limits<qint64>::max(), std::nullopt},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(nextManifestSequence(c.previous, now, &why), c.next) << c.name;
        // When no number can follow, the reason must quote the previous sequence so the operator
        // sees which value blocks it.
        if (!c.next)
            EXPECT_TRUE(why.contains(QString::number(c.previous))) << c.name;
    }
}

// The writer will not produce these numbers, so they are patched into otherwise good JSON text:
// 2^53 + 1, 2^63 - 1, and 1e300 in exponent form.
TEST(ReleaseManifest, ASignedManifestPastTheBoundIsRefused)
{
    const updatesig::KeyPair key = updatesig::generateKeyPair();
    const QString publicKey = QString::fromLatin1(key.publicKey.toBase64());
    const QByteArray good = manifestJson(manifestWith({"dbcab.db"}, 1234567));
    ASSERT_TRUE(good.contains("\"sequence\": 1234567"));
    for (const QByteArray &sequence :
         {QByteArray("9007199254740993"), QByteArray("9223372036854775807"), QByteArray("1e300")}) {
        QByteArray json = good;
        json.replace("\"sequence\": 1234567", "\"sequence\": " + sequence);
        // The signature is made over the patched bytes, so the signature check passes and only the
        // sequence rule is left to refuse the manifest.
        const QByteArray signature = updatesig::signDetached(json, key.secretKey).toBase64();
        QString why;
        EXPECT_FALSE(checkedManifest(json, signature, publicKey, &why)) << sequence.constData();
    }
    // 2^53 itself, signed the same way, must pass and read back as exactly kManifestSequenceLimit,
    // with no loss of precision.
    QByteArray atBound = good;
    atBound.replace("\"sequence\": 1234567", "\"sequence\": 9007199254740992");
    // Passing nullptr for why checks that checkedManifest accepts a null reason pointer on the
    // accepting path.
    const auto accepted = checkedManifest(
        atBound, updatesig::signDetached(atBound, key.secretKey).toBase64(), publicKey, nullptr);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->sequence, kManifestSequenceLimit);
}

// With Links::Refuse any symbolic link is NotRegular, even one to a regular file or one that
// dangles. Links::Follow reads through a link, but a link to /dev/zero is still NotRegular. A FIFO
// with no writer must come back NotRegular rather than leave the test waiting.
TEST(RegularFile, OnlyRegularFilesAreReadAndNeverPastTheCap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto at = [&](const char *name) {
        return dir.filePath(QLatin1String(name));
    };
    ASSERT_TRUE(writeFile(at("plain"), "0123456789"));
    ASSERT_TRUE(QFile::link(at("plain"), at("link")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), at("zero")));
    ASSERT_TRUE(QFile::link(at("nowhere"), at("dangling")));
    // mkfifo is the POSIX call; it returns 0 on success, so a failure stops the test before any
    // case runs.
    ASSERT_EQ(mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(at("folder")));
    using regularfile::Links;
    using regularfile::Status;
    struct Case
    {
        const char *name;
        QString path;
        qint64 limit;
        Links links;
        Status status;
    };
    const Case cases[] = {
        {"a regular file", at("plain"), 10, Links::Refuse, Status::Read},
        {"one byte past the cap", at("plain"), 9, Links::Refuse, Status::TooLarge},
        {"missing", at("absent"), 10, Links::Refuse, Status::Missing},
        {"a link to a regular file", at("link"), 10, Links::Refuse, Status::NotRegular},
        {"a link followed", at("link"), 10, Links::Follow, Status::Read},
        {"a link to /dev/zero", at("zero"), 10, Links::Refuse, Status::NotRegular},
        {"a link to /dev/zero followed", at("zero"), 10, Links::Follow, Status::NotRegular},
        {"a dangling link", at("dangling"), 10, Links::Refuse, Status::NotRegular},
        {"a FIFO without a writer", at("fifo"), 10, Links::Refuse, Status::NotRegular},
        {"a folder", at("folder"), 10, Links::Refuse, Status::NotRegular},
        // It claims 0 bytes and holds many: the cap counts what is read.
        {"a file that claims less than it holds", QStringLiteral("/proc/self/maps"), 16,
         Links::Refuse, Status::TooLarge},
    };
    for (const Case &c : cases) {
        const regularfile::Result read = regularfile::read(c.path, c.limit, c.links);
        EXPECT_EQ(int(read.status), int(c.status)) << c.name << ": " << read.why.toStdString();
        // Only a successful read carries data; every refusal must name the path it was given.
        if (c.status == Status::Read)
            EXPECT_EQ(read.data, QByteArray("0123456789")) << c.name;
        else
            EXPECT_TRUE(read.why.contains(c.path)) << c.name << ": " << read.why.toStdString();
    }
}

// regularfile::writable allows an absent path or an existing regular file. It refuses a link to a
// regular file, a dangling link and a FIFO, and each refusal names the path.
TEST(RegularFile, WritesGoOnlyWhereNothingOrARegularFileIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto at = [&](const char *name) {
        return dir.filePath(QLatin1String(name));
    };
    ASSERT_TRUE(writeFile(at("plain"), "x"));
    ASSERT_TRUE(QFile::link(at("plain"), at("link")));
    ASSERT_TRUE(QFile::link(at("nowhere"), at("dangling")));
    ASSERT_EQ(mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    const std::pair<const char *, bool> cases[] = {
        {"absent", true}, {"plain", true}, {"link", false}, {"dangling", false}, {"fifo", false},
    };
    for (const auto &[name, writable] : cases) {
        QString why;
        EXPECT_EQ(regularfile::writable(at(name), &why), writable) << name;
        if (!writable)
            EXPECT_TRUE(why.contains(at(name))) << name << ": " << why.toStdString();
    }
}

// The module08 entry records the 3 bytes of "the", while the file holds 10. The refusal says the
// file holds more than 3 bytes, which shows the check counts the bytes it reads against the entry.
// A link to the matching file is refused as a symbolic link, even though its bytes match.
TEST(ReleaseManifest, AFileIsCheckedAgainstItsEntryByTheBytesRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("module07.zip"));
    ASSERT_TRUE(writeFile(path, "the module"));
    ReleaseManifest manifest = manifestWith({});
    manifest.files.insert(QStringLiteral("module07.zip"), releaseFileOf("the module"));
    manifest.files.insert(QStringLiteral("module08.zip"), releaseFileOf("the"));
    QString why;
    EXPECT_TRUE(fileMatchesManifest(manifest, QStringLiteral("module07.zip"), path, &why))
        << why.toStdString();
    EXPECT_FALSE(fileMatchesManifest(manifest, QStringLiteral("module08.zip"), path, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("more than the 3 bytes"))) << why.toStdString();
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(fileMatchesManifest(manifest, QStringLiteral("module07.zip"), link, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("symbolic link"))) << why.toStdString();
}
