/*
 * Tests expandFile, which writes the expansion of a zlib stream or gzip file onto a target within
 * a byte cap. A success must replace the target whole. A failure must give a reason, leave the old
 * target as it was and leave no extra file in its folder. A flag says whether the target is a
 * program: a new program gets the owner's execute bit, and a replaced file keeps its permissions.
 * Each case rewrites both source and target first.
 */
#include "tests/support/printers.h"
#include "tests/update/updatetestutil.h"
#include "update/expand.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace updatetest;

namespace {

// Bytes that do not compress away, so streams span several read chunks.
QByteArray program(qsizetype size)
{
    // Seed 7 gives the same bytes on every run. Indexes divisible by 3 take i % 251 (i = 255 gives
    // 4) and the rest are random, so the data barely compresses.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i % 3 ? random.bounded(256) : i % 251);
    return bytes;
}

// Above every file the cases expand to.
constexpr qint64 kCap = 64 * 1024 * 1024;

class ExpandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(app()));
    }
    // The blank in the folder name makes every case run on a path with a space.
    QString app() const { return dir.filePath(QStringLiteral("Talmeno app")); }
    QString target() const { return app() + QStringLiteral("/module07.exe"); }
    QString source() const { return dir.filePath(QStringLiteral("module07.zip")); }

    // Hidden files are listed too, so a hidden leftover would also show.
    QStringList appFiles() const { return QDir(app()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ExpandTest, ZlibStreamsAndGzipFilesExpand)
{
    const QByteArray big = program(700 * 1024);
    struct Case
    {
        const char *name;
        QByteArray packed;
        QByteArray expanded;
        qint64 cap = kCap;
    };
    // One MiB of zeros, used with a cap of exactly its size: a result equal to the cap must pass.
    const QByteArray mebibyte(1024 * 1024, '\0');
    // The two-member case needs both gzip members expanded and joined in order.
    const Case cases[] = {
        {"zlib stream", zlibCompress(big), big},
        {"gzip file", gzipCompress(big), big},
        {"gzip file of two members", gzipCompress("first ") + gzipCompress("second"),
         "first second"},
        {"zlib stream of nothing", zlibCompress(QByteArray()), QByteArray()},
        {"expanding to exactly the cap", zlibCompress(mebibyte), mebibyte, mebibyte.size()},
    };
    // Every case starts from an old target, so the content check shows it was replaced rather than
    // appended to.
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFile(target(), "old program"));
        ASSERT_TRUE(writeFile(source(), c.packed));
        QString why;
        EXPECT_TRUE(expandFile(source(), target(), true, c.cap, &why))
            << c.name << ": " << why.toStdString();
        EXPECT_EQ(readFile(target()), c.expanded) << c.name;
        // Only the target remains, so no temporary is left beside it.
        EXPECT_EQ(appFiles(), QStringList {"module07.exe"}) << c.name;
    }
}

TEST_F(ExpandTest, FailuresLeaveTheTargetAsItWas)
{
    const QByteArray big = program(300 * 1024);
    const QByteArray zlib = zlibCompress(big);
    const QByteArray gzip = gzipCompress(big);
    QByteArray corrupt = zlib;
    // XOR with 0x55 on the middle byte damages the deflate body, not a header or trailer.
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x55);
    QByteArray badChecksum = gzip;
    // A gzip file ends with a 4-byte CRC-32 and a 4-byte length, so size - 6 falls inside the CRC.
    badChecksum[badChecksum.size() - 6] = char(badChecksum[badChecksum.size() - 6] ^ 1);
    // Zeros pack a thousandfold: a small download that fills a disk.
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    // With this cap, the two members of 524289 and 524288 bytes add up to 1048577, one past it,
    // though each alone fits.
    const qint64 small = 1024 * 1024;
    struct Case
    {
        const char *name;
        QByteArray packed;
        qint64 cap = kCap;
    };
    // A zlib stream ends with a 4-byte Adler-32, so dropping 2 bytes cuts it short, and its first
    // 2 bytes are only the header.
    const Case cases[] = {
        {"zlib stream expanding past the cap", zlibCompress(zeros), small},
        {"gzip file expanding past the cap", gzipCompress(zeros), small},
        {"gzip members together past the cap",
         gzipCompress(zeros.first(small / 2 + 1)) + gzipCompress(zeros.first(small / 2)), small},
        {"one byte past the cap", zlibCompress(zeros.first(small + 1)), small},
        {"truncated zlib stream", zlib.first(zlib.size() - 100)},
        {"zlib stream without its checksum", zlib.first(zlib.size() - 2)},
        {"truncated gzip file", gzip.first(gzip.size() / 2)},
        {"gzip file without its trailer", gzip.first(gzip.size() - 4)},
        {"corrupt zlib stream", corrupt},
        {"gzip file with a wrong checksum", badChecksum},
        {"bytes after the zlib stream", zlib + "trailing"},
        {"bytes after the gzip file", gzip + "trailing"},
        {"not compressed", "MZ\x90\x00 plain program"},
        {"empty file", QByteArray()},
        {"header only", zlib.first(2)},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFile(target(), "old program"));
        // The target starts as an owner-executable program before each attempt.
        ASSERT_TRUE(QFile::setPermissions(
            target(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ASSERT_TRUE(writeFile(source(), c.packed));
        QString why;
        EXPECT_FALSE(expandFile(source(), target(), true, c.cap, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
        EXPECT_EQ(readFile(target()), QByteArray("old program")) << c.name;
        EXPECT_EQ(appFiles(), QStringList {"module07.exe"}) << c.name << ": a partial file is left";
    }
    // A missing source fails too, and a null why pointer is accepted.
    EXPECT_FALSE(
        expandFile(dir.filePath(QStringLiteral("absent.zip")), target(), true, kCap, nullptr));
    EXPECT_EQ(readFile(target()), QByteArray("old program"));
}

TEST_F(ExpandTest, ProgramsStayExecutable)
{
    // A shell script stands in for a program.
    ASSERT_TRUE(writeFile(source(), zlibCompress("#!/bin/sh\nexit 0\n")));
    // A new program can be run.
    ASSERT_TRUE(expandFile(source(), target(), true, kCap, nullptr));
    EXPECT_TRUE(QFile::permissions(target()) & QFileDevice::ExeOwner);
    // A replaced file keeps the permissions it had.
    const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    ASSERT_TRUE(QFile::setPermissions(target(), own));
    ASSERT_TRUE(expandFile(source(), target(), true, kCap, nullptr));
    // The User flags report the running user's access rather than fixed bits of the file, so they
    // are masked out before comparing with own.
    const QFileDevice::Permissions userBits =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(target()) & ~userBits, own);
    // A data file does not become a program.
    const QString data = app() + QStringLiteral("/syspatch.05");
    // false marks a data file, which gets no execute bit.
    ASSERT_TRUE(expandFile(source(), data, false, kCap, nullptr));
    EXPECT_FALSE(QFile::permissions(data) & QFileDevice::ExeOwner);
}
