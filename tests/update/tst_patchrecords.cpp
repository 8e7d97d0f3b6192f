/*
 * Checks the update code's standalone helpers, with no database or server. Record reading is run
 * twice on every case: splitPatchRecords gets the whole buffer, and readPatchRecords gets a device
 * that yields one byte per read. Both must give the same records and the same end reason. The
 * other tests feed fixed inputs to catalogue parsing, patch-code ordering, date checking, the
 * company placeholder, FTP server text and detached signatures, then check the progress form's
 * layout and its percent clamping.
 */
#include "base/signature.h"
#include "tests/support/printers.h"
#include "update/forms/frmupdate.h"
#include "update/ftpget.h"
#include "update/patchrecords.h"
#include "update/procdb.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QProgressBar>

namespace {

// Each byte becomes one character under Latin-1, so these strings keep the records' byte lengths.
// QStringList comparisons also print readable text on failure.
QStringList texts(const QList<QByteArray> &records)
{
    QStringList out;
    for (const QByteArray &r : records)
        out << QString::fromLatin1(r);
    return out;
}

// A record of exactly n bytes: filler and a closing ";".
QByteArray recordOf(int n, char fill = 'a')
{
    // For example, recordOf(800) is 799 fill bytes plus ';', exactly 800 bytes. n must be at least
    // 1.
    return QByteArray(n - 1, fill) + ';';
}

// Hands out one byte per read call, as the original reader did.
class OneByteDevice : public QIODevice
{
public:
    explicit OneByteDevice(QByteArray data)
        : m_data(std::move(data))
    {
        // The device is opened here so it can go straight to readPatchRecords; QIODevice refuses
        // to read from a closed device.
        open(QIODevice::ReadOnly);
    }

protected:
    // Only one byte is ever returned, whatever max allows. This makes the reader meet a read
    // boundary inside every record and every CR LF pair. It returns 0 once the data is used up.
    qint64 readData(char *out, qint64 max) override
    {
        if (m_pos >= m_data.size() || max <= 0)
            return 0;
        *out = m_data[m_pos++];
        return 1;
    }
    // Writing is refused with -1 because the device is opened read-only.
    qint64 writeData(const char *, qint64) override { return -1; }
    // Being sequential, the device offers no seeking or size, like a socket or pipe. The reader
    // can't look ahead or rewind.
    bool isSequential() const override { return true; }

private:
    QByteArray m_data;
    qsizetype m_pos = 0;
};

} // namespace

TEST(PatchRecordReader, RecordsFromByteInputs)
{
    struct Case
    {
        const char *name;
        QByteArray input;
        QStringList records;
        PatchReadEnd end;
    };
    // These three lengths sit on either side of the 800-byte record limit that the cases below
    // probe.
    const QByteArray r799 = recordOf(799);
    const QByteArray r800 = recordOf(800);
    const QByteArray r801 = recordOf(801);
    // Bytes read before a record count towards its limit. With "y;\r\n" + r799, the second record
    // covers 2 + 799 = 801 bytes, so reading ends with TooLong. With "y;\r\n" + recordOf(798) it
    // covers 800 bytes and loads. Once TooLong occurs, nothing after it is delivered, not even a
    // short "x;".
    const Case cases[] = {
        {"two records on lines",
         "01 M update a set b=1;\r\n02 M update c set d=2;\r\n",
         {"01 M update a set b=1;", "02 M update c set d=2;"},
         PatchReadEnd::EndOfFile},
        {"CR and LF inside a record join the pieces directly",
         "01 M update a\r\nset \nb=1\r;",
         {"01 M update aset b=1;"},
         PatchReadEnd::EndOfFile},
        {"a last record without ';' is dropped",
         "01 M a;02 M b",
         {"01 M a;"},
         PatchReadEnd::EndOfFile},
        {"a NUL ends the whole file",
         QByteArray("01 M a;02 M b;\0 03 M c;", 22),
         {"01 M a;", "02 M b;"},
         PatchReadEnd::EndOfFile},
        {"a NUL inside a record drops it",
         QByteArray("01 M a;02 M \0b;", 15),
         {"01 M a;"},
         PatchReadEnd::EndOfFile},
        {"799 bytes load", r799 + "x;", {QString::fromLatin1(r799), "x;"}, PatchReadEnd::EndOfFile},
        {"800 bytes load", r800 + "x;", {QString::fromLatin1(r800), "x;"}, PatchReadEnd::EndOfFile},
        {"801 bytes end the reading, later records too",
         "y;" + r801 + "x;",
         {"y;"},
         PatchReadEnd::TooLong},
        {"line breaks count towards the limit",
         "y;\r\n" + r799 + "x;",
         {"y;"},
         PatchReadEnd::TooLong},
        {"line breaks before a record of 798 keep it within 800",
         "y;\r\n" + recordOf(798),
         {"y;", QString::fromLatin1(recordOf(798))},
         PatchReadEnd::EndOfFile},
        {"empty file", "", {}, PatchReadEnd::EndOfFile},
        {"only line breaks", "\r\n\r\n", {}, PatchReadEnd::EndOfFile},
        {"empty record", ";;", {";", ";"}, PatchReadEnd::EndOfFile},
    };
    for (const Case &c : cases) {
        PatchReadEnd end;
        // splitPatchRecords reports why it stopped through the pointer. The cases check this as
        // well as the records.
        EXPECT_EQ(texts(splitPatchRecords(c.input, &end)), c.records) << c.name;
        EXPECT_EQ(end, c.end) << c.name;

        // Buffered reading gives what reading byte by byte gives.
        OneByteDevice device(c.input);
        QList<QByteArray> oneByOne;
        // The callback returns true to keep reading. Returning false makes the reader stop with
        // Stopped, as the next test shows.
        const PatchReadEnd end1 = readPatchRecords(device, [&](const QByteArray &r) {
            oneByOne << r;
            return true;
        });
        EXPECT_EQ(texts(oneByOne), c.records) << c.name << " (one byte per read)";
        EXPECT_EQ(end1, c.end) << c.name << " (one byte per read)";
    }
}

TEST(PatchRecordReader, RecordsAcrossReadBlocksAndStopOnRequest)
{
    QByteArray big;
    // Each record is about 36 bytes, so 20000 of them come to roughly 700 KB. That is enough for
    // records to cross the boundaries between the reader's reads.
    for (int i = 0; i < 20000; ++i)
        big += "01 M insert into t values (" + QByteArray::number(i) + ");\r\n";
    EXPECT_EQ(splitPatchRecords(big).size(), 20000);

    QBuffer buffer(&big);
    buffer.open(QIODevice::ReadOnly);
    int seen = 0;
    // ++seen < 3 is true for the first two records and false on the third. The reader therefore
    // delivers exactly 3 records and reports Stopped, not EndOfFile.
    EXPECT_EQ(readPatchRecords(buffer, [&](const QByteArray &) { return ++seen < 3; }),
              PatchReadEnd::Stopped);
    EXPECT_EQ(seen, 3);
}

TEST(PatchRecordReader, RecordTextIsUtf8OrElseLatin1)
{
    // The first text is valid UTF-8. The second holds a lone 0xF1 byte, which is not valid UTF-8,
    // so recordText falls back to Latin-1. Both must give the same string.
    EXPECT_EQ(recordText("01 M update t set n='Nu\xc3\xb1\x65z';"),
              QStringLiteral("01 M update t set n='Nuñez';"));
    EXPECT_EQ(recordText("01 M update t set n='Nu\xf1\x65z';"),
              QStringLiteral("01 M update t set n='Nuñez';"));
}

TEST(Catalogue, FixedColumns)
{
    // The columns are fixed: 7 characters of code, 8 of date, 7 of name. Anything after them, here
    // " comment;", is ignored.
    const CatalogueEntry e = catalogueEntry(QStringLiteral("7.01.0620240115P070106 comment;"));
    EXPECT_EQ(e.code, QStringLiteral("7.01.06"));
    EXPECT_EQ(e.date, QStringLiteral("20240115"));
    EXPECT_EQ(e.name, QStringLiteral("P070106"));
    const CatalogueEntry shortOne = catalogueEntry(QStringLiteral("7.01;"));
    // A line shorter than the code column gives the whole line as the code, ';' included, and an
    // empty date.
    EXPECT_EQ(shortOne.code, QStringLiteral("7.01;"));
    EXPECT_EQ(shortOne.date, QString());
}

TEST(Catalogue, NewerByCharacterCodes)
{
    struct Case
    {
        const char *version;
        const char *code;
        bool newer;
    };
    const Case cases[] = {
        {"7.01.05.02", "7.01.05", false},
        {"7.01.05.02", "7.00.09", false},
        {"7.01.05.02", "7.01.06", true},
        {"7.09.99", "7.1.0.0", true},
        {"7.1.0.0", "7.09.99", false},
        {"7.0", "7.00.00", true},
        {"7.0", "7.0", false},
        {"7.00.00", "7.00.00", false},
        {"7.00.00.05", "7.00.01", true},
        {"7.01.06", "7.01.06", false},
        {"7.01.06", "7.01.0A", true}, // letters sort after digits
        {"7.01.0a", "7.01.0A", false}, // case-sensitive: 'A' < 'a'
        {"", "7.00.00", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isNewerPatch(QString::fromLatin1(c.version), QString::fromLatin1(c.code)),
                  c.newer)
            << c.version << " vs " << c.code;
}

TEST(Catalogue, YmdToDateRejectsImpossibleDates)
{
    struct Case
    {
        const char *text;
        QDate date;
    };
    // Only exactly eight digits that form a real calendar date are accepted. 2024-02-29 passes
    // because 2024 is a leap year; 2023-02-29, month 13, day 0 and April 31 give a null QDate. So
    // does year 0000.
    const Case cases[] = {
        {"20240115", QDate(2024, 1, 15)},
        {"20240229", QDate(2024, 2, 29)},
        {"20230229", QDate()},
        {"20241301", QDate()},
        {"20240100", QDate()},
        {"20240431", QDate()},
        {"2024011", QDate()},
        {"202401155", QDate()},
        {"2024-1-5", QDate()},
        {"2024 115", QDate()},
        {"abcdefgh", QDate()},
        {"00000101", QDate()},
        {"", QDate()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ymdtodate(QString::fromLatin1(c.text)), c.date) << c.text;
}

TEST(Procdb, CompanyPlaceholder)
{
    QString why;
    // The "%" and the one character after it are replaced by the company code. A "%" at the very
    // end is replaced on its own, as "gdb%" shows.
    EXPECT_EQ(companyCommand(QStringLiteral("update gdb%c.t set a=1;"), QStringLiteral("07")),
              QStringLiteral("update gdb07.t set a=1;"));
    // Only the first "%" and one character after it are replaced.
    EXPECT_EQ(companyCommand(QStringLiteral("update gdb%x.t set a='50%';"), QStringLiteral("01")),
              QStringLiteral("update gdb01.t set a='50%';"));
    EXPECT_EQ(companyCommand(QStringLiteral("select 1 from gdb%"), QStringLiteral("01")),
              QStringLiteral("select 1 from gdb01"));
    // A command with no "%" gives an empty result and fills why.
    EXPECT_EQ(companyCommand(QStringLiteral("update t set a=1;"), QStringLiteral("01"), &why),
              QString());
    EXPECT_FALSE(why.isEmpty());
    // Each of these codes gives an empty command and a reason: text carrying ';' and SQL, an empty
    // code, three characters, an apostrophe, a space.
    for (const char *bad : {"01;drop table x", "", "001", "0'", "a b"}) {
        why.clear();
        EXPECT_EQ(companyCommand(QStringLiteral("update gdb%c.t set a=1;"),
                                 QString::fromLatin1(bad), &why),
                  QString())
            << bad;
        EXPECT_FALSE(why.isEmpty()) << bad;
    }
}

TEST(FtpServerText, OnlyHostAndPort)
{
    // Accepted: a host name, IPv4 or bracketed IPv6 address, optionally followed by a port.
    // Refused: credentials, paths, a scheme, spaces, a leading '-', line breaks, and the ports 0
    // and 70000.
    for (const char *good : {"updates.example.com", "127.0.0.1", "127.0.0.1:2121", "ftp-1.local:21",
                             "[::1]", "[::1]:2121"})
        EXPECT_TRUE(isFtpServer(QString::fromLatin1(good))) << good;
    for (const char *bad : {"", "user:pw@host", "host/path", "ftp://host", "host:0", "host:70000",
                            "host name", "host:21/x", "-host", "host\r\nUSER x"})
        EXPECT_FALSE(isFtpServer(QString::fromLatin1(bad))) << bad;
}

TEST(UpdateSignature, DetachedEd25519)
{
    const updatesig::KeyPair pair = updatesig::generateKeyPair();
    // An Ed25519 public key is 32 bytes. isPublicKey below rejects "AAAA", which decodes to only 3
    // bytes.
    ASSERT_EQ(pair.publicKey.size(), 32);
    const QString publicKey = QString::fromLatin1(pair.publicKey.toBase64());
    const QByteArray data = "01 M update gblpar set valpar='x';\r\n";
    const QByteArray signature = updatesig::signDetached(data, pair.secretKey).toBase64();
    const updatesig::KeyPair other = updatesig::generateKeyPair();

    struct Case
    {
        const char *name;
        QByteArray data;
        QByteArray signature;
        QString key;
        bool valid;
    };
    QByteArray flipped = data;
    // Byte 5 of the signed data changes, so the signature no longer matches it.
    flipped[5] = 'D';
    // One trailing LF or CR LF after the Base64 signature is tolerated. A second line, an empty,
    // non-Base64 or truncated signature, and a key that is not Base64 of 32 bytes are each
    // refused.
    const Case cases[] = {
        {"valid", data, signature, publicKey, true},
        {"trailing line break allowed", data, signature + "\n", publicKey, true},
        {"trailing CRLF allowed", data, signature + "\r\n", publicKey, true},
        {"one byte changed", flipped, signature, publicKey, false},
        {"other key", data, signature, QString::fromLatin1(other.publicKey.toBase64()), false},
        {"second line", data, signature + "\n" + signature, publicKey, false},
        {"empty signature", data, "", publicKey, false},
        {"not Base64", data, "not a signature!", publicKey, false},
        {"short signature", data, signature.left(40), publicKey, false},
        {"key not Base64", data, signature, QStringLiteral("###"), false},
        {"key of wrong size", data, signature, QStringLiteral("AAAA"), false},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(updatesig::verifyDetached(c.data, c.signature, c.key, &why), c.valid) << c.name;
        // why stays empty exactly when verification succeeds, so every refusal must carry a
        // reason.
        EXPECT_EQ(why.isEmpty(), c.valid) << c.name << ": " << why.toStdString();
    }
    EXPECT_TRUE(updatesig::isPublicKey(publicKey));
    EXPECT_FALSE(updatesig::isPublicKey(QStringLiteral("AAAA")));
    // Passing the 32-byte public key where the secret key belongs gives an empty signature, not a
    // signature made with the wrong key.
    EXPECT_TRUE(updatesig::signDetached(data, pair.publicKey).isEmpty());
}

TEST(ProgressForm, BarInPlaceOfTheUnpacker)
{
    frmupdate form;
    // The form must be 256 by 44 pixels.
    EXPECT_EQ(form.size(), QSize(3840 / 15, 660 / 15));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.windowFlags() & Qt::Tool); // no taskbar entry
    const auto *label = form.findChild<QLabel *>("Label1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Actualizando...."));
    EXPECT_TRUE(label->font().bold());

    // showProgress makes the form visible, shows the bar and hides the zlibTool widget in its
    // place.
    form.showProgress(48);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.pbar()->isVisible());
    EXPECT_FALSE(form.zlibTool()->isVisible());
    EXPECT_EQ(form.percent(), 48);
    form.setPercent(93);
    EXPECT_EQ(form.pbar()->value(), 93);
    // The percent is clamped: 140 is stored and shown as 100.
    form.setPercent(140);
    EXPECT_EQ(form.percent(), 100);
}
