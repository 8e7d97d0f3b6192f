/*
 * Tests how versions are read and ordered. isNewerVersion and compareVersions compare version
 * text, and readver reads the first nine characters of system.ver. filever reads the product
 * version of a PE built from a resource script, or of an ELF file with a version note;
 * peProductVersion and elfProductVersion read in-memory images. Images are built by hand or by
 * helpers, then truncated, corrupted, cut while being read or crowded with section headers. Each
 * reader must stay within its bytes, give nothing or the right version, and keep its reads
 * bounded.
 */
#include "talmeno_version.h"
#include "tests/support/logcapture.h"
#include "tests/support/printers.h"
#include "tests/update/updatetestutil.h"
#include "update/bytereader.h"
#include "update/elfversion.h"
#include "update/peversion.h"
#include "update/versions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using namespace updatetest;

namespace {

// The product version compiled into this build, which the built executables also carry.
const QString kBuildVersion = QString::fromLatin1(talmeno::version::productVersion);

// Bytes that end right before an unreadable page: a reader that looks one
// byte past the end crashes the test instead of passing by luck.
class GuardedBytes
{
public:
    // Reserves the capacity rounded up to whole pages, plus one more page, and makes that last
    // page unreadable. With 4096-byte pages and a capacity of 5000, the span is 8192 + 4096 =
    // 12288 and the guard starts at offset 8192.
    explicit GuardedBytes(qsizetype capacity)
    {
        const auto page = qsizetype(sysconf(_SC_PAGESIZE));
        m_span = (capacity + page - 1) / page * page + page;
        m_base = static_cast<char *>(mmap(nullptr, size_t(m_span), PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        m_guard = m_base + m_span - page;
        mprotect(m_guard, size_t(page), PROT_NONE);
    }
    ~GuardedBytes() { munmap(m_base, size_t(m_span)); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    QByteArrayView place(QByteArrayView data)
    {
        // The data must be no larger than the rounded capacity. It is copied to end exactly at the
        // guard page, so reading one byte past its end faults.
        char *start = m_guard - data.size();
        std::memcpy(start, data.data(), size_t(data.size()));
        return QByteArrayView(start, data.size());
    }

private:
    // m_base is the whole mapping, released in the destructor; m_guard is the first byte of the
    // protected page; m_span is the mapping's size.
    char *m_base = nullptr;
    char *m_guard = nullptr;
    qsizetype m_span = 0;
};

// PE is tried first, and ELF only when the PE reader finds nothing.
QString versionOf(QByteArrayView image)
{
    const QString pe = peProductVersion(image);
    return pe.isEmpty() ? elfProductVersion(image) : pe;
}

// Every shorter copy and every copy with one byte set to 0x00 or 0xff reads
// without crashing; a shorter copy gives nothing or the right version.
void expectRobust(const QByteArray &image, const QString &version)
{
    GuardedBytes guarded(image.size());
    // Lengths from 0 up to one byte short of the whole image; each copy ends right before the
    // guard page.
    for (qsizetype length = 0; length < image.size(); ++length) {
        const QString read = versionOf(guarded.place(QByteArrayView(image).first(length)));
        ASSERT_TRUE(read.isEmpty() || read == version)
            << "truncated to " << length << ": " << read.toStdString();
    }
    // Corrupted in place: only the changed byte is written each time.
    const QByteArrayView placed = guarded.place(image);
    char *bytes = const_cast<char *>(placed.data());
    for (qsizetype at = 0; at < image.size(); ++at) {
        for (const char value : {'\x00', '\xff'}) {
            bytes[at] = value;
            const QString read = versionOf(placed);
            // A corrupt image may give any text, but at most 255 characters.
            ASSERT_LE(read.size(), 255) << "byte " << at;
        }
        bytes[at] = image[at];
    }
}

// Builds a resource script for windres: one StringFileInfo table per pair, each holding key with
// its value, plus a Translation entry unless translation is empty. Translation "0x409, 1200" names
// table "040904B0", since 1200 is 0x04B0.
QString versionRc(const QString &translation, const QList<QPair<QString, QString>> &tables,
                  const QString &key = QStringLiteral("ProductVersion"))
{
    QString rc = QStringLiteral("1 VERSIONINFO\nFILEVERSION 7,6,5,0\nPRODUCTVERSION 7,6,5,0\n"
                                "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n");
    for (const auto &[table, value] : tables)
        rc += QStringLiteral("    BLOCK \"%1\"\n    BEGIN\n      VALUE \"FileDescription\", "
                             "\"Talmeno\"\n      VALUE \"%2\", \"%3\"\n    END\n")
                  .arg(table, key, value);
    rc += QStringLiteral("  END\n");
    if (!translation.isEmpty())
        rc += QStringLiteral("  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", %1\n"
                             "  END\n")
                  .arg(translation);
    return rc + QStringLiteral("END\n");
}

// A minimal ELF file: a null section and one SHT_NOTE section holding notes.
QByteArray minimalElf(bool wide, bool bigEndian, const QByteArray &notes)
{
    // Layout: the header (52 bytes for 32-bit, 64 for 64-bit), the notes right after it, then a
    // table of two section headers (40 or 64 bytes each). With 32 bytes of notes in a 64-bit file,
    // the notes sit at 64, the table at 96, and the file ends at 224.
    QByteArray out;
    // Writes value in the given number of bytes, in the chosen byte order; big endian puts the
    // highest byte first.
    const auto put = [&](quint64 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? (bytes - 1 - i) * 8 : i * 8;
            out += char((value >> shift) & 0xff);
        }
    };
    const int word = wide ? 8 : 4;
    const int headerSize = wide ? 64 : 52;
    const int entrySize = wide ? 64 : 40;
    const quint64 notesAt = quint64(headerSize);
    const quint64 tableAt = notesAt + quint64(notes.size());
    out += QByteArray("\x7f"
                      "ELF",
                      4);
    // e_ident continues with class 2 for 64-bit, data 2 for big endian, identification version 1
    // and nine zero bytes, making 16 bytes.
    out += char(wide ? 2 : 1);
    out += char(bigEndian ? 2 : 1);
    out += char(1);
    out += QByteArray(9, '\0');
    put(2, 2); // e_type
    put(wide ? 62 : 3, 2); // e_machine
    put(1, 4); // e_version
    put(0, word); // e_entry
    put(0, word); // e_phoff
    put(tableAt, word); // e_shoff
    put(0, 4); // e_flags
    // e_ehsize.
    put(quint64(headerSize), 2);
    put(0, 2); // e_phentsize
    put(0, 2); // e_phnum
    // e_shentsize.
    put(quint64(entrySize), 2);
    put(2, 2); // e_shnum
    put(0, 2); // e_shstrndx
    out += notes;
    // The null section header, all zeros.
    out += QByteArray(entrySize, '\0'); // section 0
    put(0, 4); // sh_name
    put(7, 4); // sh_type: SHT_NOTE
    put(2, word); // sh_flags: alloc
    put(0, word); // sh_addr
    put(notesAt, word);
    put(quint64(notes.size()), word);
    put(0, 4); // sh_link
    put(0, 4); // sh_info
    put(4, word); // sh_addralign
    put(0, word); // sh_entsize
    return out;
}

QByteArray bigEndianNote(const QByteArray &owner, quint32 type, const QByteArray &descriptor)
{
    // elfNote writes little-endian header words. This swaps the three 4-byte words (name size,
    // descriptor size, type) to big endian and leaves the name and descriptor bytes as they are.
    QByteArray note = elfNote(owner, type, descriptor);
    for (int field = 0; field < 3; ++field)
        qToBigEndian(qFromLittleEndian<quint32>(note.constData() + field * 4),
                     note.data() + field * 4);
    return note;
}

// Gives each test a fresh temporary folder, removed with the fixture.
class VersionFileTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST(VersionOrder, ComparesAsTextWithoutRegardToCase)
{
    struct Case
    {
        const char *candidate;
        const char *installed;
        bool newer;
    };
    // Comparison is of text without regard to case, so the short form "7.6.5" ranks above
    // "7.06.0005": at the third character, '6' beats '0'. An empty candidate is not newer in any
    // of these cases.
    const Case cases[] = {
        {"7.00.0120", "7.00.0119", true},
        {"7.00.0119", "7.00.0120", false},
        {"7.1.0", "7.00.0999", true}, // text, not numbers
        {"7.06.0005", "7.06.0005", false},
        {"7.06.000A", "7.06.000a", false}, // equal without regard to case
        {"7.06.000b", "7.06.000A", true},
        {"7.06.0005", "", true}, // nothing installed, or no version data
        {"", "7.06.0005", false},
        {"", "", false},
        {"7.06.0005", "7.6.5", false}, // the build's text against the short form
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            isNewerVersion(QString::fromLatin1(c.candidate), QString::fromLatin1(c.installed)),
            c.newer)
            << c.candidate << " against " << c.installed;
    }
    // compareVersions gives 0 for texts that differ only in case.
    EXPECT_EQ(compareVersions(QStringLiteral("7.06.000A"), QStringLiteral("7.06.000a")), 0);
}

TEST(ProductVersionText, OrdersAfterOlderServerVersions)
{
    // Server versions below the build's own text count as older, and those above as newer.
    EXPECT_EQ(kBuildVersion, QStringLiteral("7.06.0005"));
    EXPECT_TRUE(isNewerVersion(kBuildVersion, QStringLiteral("7.06.0004")));
    EXPECT_TRUE(isNewerVersion(QStringLiteral("7.06.0010"), kBuildVersion));
}

TEST_F(VersionFileTest, ReadverTakesTheFirstNineCharactersWithoutBlanks)
{
    struct Case
    {
        const char *name;
        QByteArray content;
        const char *version;
    };
    // The first nine characters are taken, then blanks and line ends are trimmed:
    // "7.06.000612345\r\n" gives "7.06.0006" and "7.1.0\r\n" gives "7.1.0". An absent file gives
    // an empty string.
    const Case cases[] = {
        {"exact", "7.06.0006", "7.06.0006"},
        {"more after the ninth character", "7.06.000612345\r\n", "7.06.0006"},
        {"short, padded with blanks", "7.1.0    comment", "7.1.0"},
        {"short with a line end", "7.1.0\r\n", "7.1.0"},
        {"leading blanks", "  7.1.0  ", "7.1.0"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFile(path(QStringLiteral("system.ver")), c.content));
        EXPECT_EQ(readver(path(QStringLiteral("system.ver"))), QLatin1String(c.version)) << c.name;
    }
    EXPECT_EQ(readver(path(QStringLiteral("absent.ver"))), QString());
}

TEST_F(VersionFileTest, PeVersionResourceMadeByWindres)
{
    struct Case
    {
        const char *name;
        QString rc;
        QString version;
    };
    // 300 nines, to see the value cut at 255.
    const QString longValue(300, u'9');
    // The first language and code page of the Translation entry name the table that is read,
    // matched without regard to case. The value is trimmed and cut to 255 characters, and any
    // missing piece gives no version.
    const Case cases[] = {
        {"table named by the translation", versionRc("0x409, 1200", {{"040904B0", "7.06.0005"}}),
         "7.06.0005"},
        {"translation names the second table",
         versionRc("0x0C0A, 0x04E4", {{"040904B0", "1.00.0000"}, {"0C0A04E4", "7.00.0120"}}),
         "7.00.0120"},
        {"table key in lower case", versionRc("0x0C0A, 0x04E4", {{"0c0a04e4", "7.00.0120"}}),
         "7.00.0120"},
        {"first translation entry counts",
         versionRc("0x0C0A, 0x04E4, 0x409, 1200",
                   {{"040904B0", "1.00.0000"}, {"0C0A04E4", "7.00.0120"}}),
         "7.00.0120"},
        {"blanks around the value", versionRc("0x409, 1200", {{"040904B0", "  7.06.0005  "}}),
         "7.06.0005"},
        {"at most 255 characters", versionRc("0x409, 1200", {{"040904B0", longValue}}),
         longValue.left(255)},
        {"no table for the translation", versionRc("0x409, 1252", {{"040904B0", "7.06.0005"}}), ""},
        {"no translation", versionRc("", {{"040904B0", "7.06.0005"}}), ""},
        {"no ProductVersion", versionRc("0x409, 1200", {{"040904B0", "7.06.0005"}}, "FileVersion"),
         ""},
        {"no version resource", "1 RCDATA\nBEGIN\n  \"7.06.0005\"\nEND\n", ""},
    };
    for (const Case &c : cases) {
        const QString exe = path(QStringLiteral("case.exe"));
        QString log;
        // makePe compiles the script into an executable; its log is printed on failure.
        ASSERT_TRUE(makePe(c.rc, exe, &log)) << c.name << "\n" << log.toStdString();
        EXPECT_EQ(filever(exe), c.version) << c.name;
    }
}

// Reads the resource script generated for the build and expects its version to be the build's.
TEST_F(VersionFileTest, PeOfTheBuildsOwnVersionResource)
{
    // The resource that Windows builds of the program carry.
    const QString rc = QString::fromUtf8(readFile(builtProgram("generated/version.rc")));
    const QString exe = path(QStringLiteral("talmeno.exe"));
    QString log;
    ASSERT_TRUE(makePe(rc, exe, &log)) << log.toStdString();
    EXPECT_EQ(filever(exe), kBuildVersion);
}

// A version resource is built once, read in memory at every truncation and corruption, then cut on
// disk.
TEST_F(VersionFileTest, TruncatedOrCorruptPeReadsSafely)
{
    const QString exe = path(QStringLiteral("module07.exe"));
    QString log;
    ASSERT_TRUE(makePe(versionRc("0x409, 1200", {{"040904B0", "7.06.0005"}}), exe, &log))
        << log.toStdString();
    const QByteArray image = readFile(exe);
    ASSERT_EQ(peProductVersion(image), QStringLiteral("7.06.0005"));
    expectRobust(image, QStringLiteral("7.06.0005"));

    // Truncated copies on disk, through the file reader: cut in the headers,
    // and in the middle of the ProductVersion entry.
    const QByteArray key =
        QByteArray::fromRawData(reinterpret_cast<const char *>(u"ProductVersion"), 28);
    // key is the UTF-16 text of "ProductVersion", 14 characters of 2 bytes each. It must lie past
    // offset 0 so that a cut 10 bytes into it falls inside the entry.
    ASSERT_GT(image.indexOf(key), 0);
    // The cuts: empty, only the first two bytes, 64 bytes, and 10 bytes into the key.
    for (const qsizetype length :
         {qsizetype(0), qsizetype(2), qsizetype(64), image.indexOf(key) + 10}) {
        ASSERT_TRUE(writeFile(path(QStringLiteral("short.exe")), image.first(length)));
        EXPECT_EQ(filever(path(QStringLiteral("short.exe"))), QString()) << length;
    }
}

TEST_F(VersionFileTest, ElfVersionNoteOfTheBuildsExecutables)
{
    // The note is present in the built programs; the plain system program carries none.
    for (const char *program : {"app/talmeno", "base/talbase", "tools/talmeno-demo-module"})
        EXPECT_EQ(filever(builtProgram(QLatin1String(program))), kBuildVersion) << program;
    EXPECT_EQ(filever(systemProgram()), QString());
}

// addNoteSection copies the system program with the given notes added as a section. Only owner
// "Talmeno" with type 1 counts, the first such note wins, a trailing NUL is optional and
// surrounding blanks are trimmed.
TEST_F(VersionFileTest, ElfNoteAddedToASystemProgram)
{
    const QByteArray right = elfNote("Talmeno", 1, "7.00.0120");
    struct Case
    {
        const char *name;
        QByteArray notes;
        const char *version;
    };
    const Case cases[] = {
        {"the version note", elfNote("Talmeno", 1, QByteArray("7.00.0120\0", 10)), "7.00.0120"},
        {"descriptor without its NUL", right, "7.00.0120"},
        {"blanks around the text", elfNote("Talmeno", 1, QByteArray("  7.1.0 \0", 9)), "7.1.0"},
        {"another type first", elfNote("Talmeno", 2, "9.99.9999") + right, "7.00.0120"},
        {"another owner first", elfNote("Talmenos", 1, "9.99.9999") + right, "7.00.0120"},
        {"first of two version notes", right + elfNote("Talmeno", 1, "9.99.9999"), "7.00.0120"},
        {"only another type", elfNote("Talmeno", 2, "7.00.0120"), ""},
        {"only another owner", elfNote("GNU", 1, "7.00.0120"), ""},
    };
    for (const Case &c : cases) {
        const QString program = path(QStringLiteral("module07"));
        QString log;
        ASSERT_TRUE(addNoteSection(systemProgram(), program, c.notes, &log)) << c.name << "\n"
                                                                             << log.toStdString();
        EXPECT_EQ(filever(program), QLatin1String(c.version)) << c.name;
    }
}

TEST_F(VersionFileTest, ElfOfEitherClassAndByteOrder)
{
    // All four combinations of 32-bit or 64-bit and little or big endian.
    for (const bool wide : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            const QByteArray notes = bigEndian ? bigEndianNote("Talmeno", 1, "7.00.0120")
                                               : elfNote("Talmeno", 1, "7.00.0120");
            EXPECT_EQ(elfProductVersion(minimalElf(wide, bigEndian, notes)),
                      QStringLiteral("7.00.0120"))
                << (wide ? "64" : "32") << "-bit, " << (bigEndian ? "big" : "little") << " endian";
        }
    }
}

TEST_F(VersionFileTest, TruncatedOrCorruptElfReadsSafely)
{
    // Hand-built images in two of the four forms, and then a real program, go through every
    // truncation and every corrupt byte.
    const QByteArray small = minimalElf(true, false, elfNote("Talmeno", 1, "7.00.0120"));
    ASSERT_EQ(elfProductVersion(small), QStringLiteral("7.00.0120"));
    expectRobust(small, QStringLiteral("7.00.0120"));
    expectRobust(minimalElf(false, true, bigEndianNote("Talmeno", 1, "7.00.0120")),
                 QStringLiteral("7.00.0120"));

    // A real program with the note: every truncation and every corrupt byte.
    const QString program = path(QStringLiteral("talmeno"));
    QString log;
    ASSERT_TRUE(withVersion(systemProgram(), program, QStringLiteral("7.00.0120"), &log))
        << log.toStdString();
    const QByteArray image = readFile(program);
    ASSERT_EQ(elfProductVersion(image), QStringLiteral("7.00.0120"));
    expectRobust(image, QStringLiteral("7.00.0120"));
    // Cuts to 3 bytes (inside the magic), 64 bytes and half the file give no version through the
    // file reader.
    for (const qsizetype length : {qsizetype(3), qsizetype(64), image.size() / 2}) {
        ASSERT_TRUE(writeFile(path(QStringLiteral("short")), image.first(length)));
        EXPECT_EQ(filever(path(QStringLiteral("short"))), QString()) << length;
    }
}

TEST_F(VersionFileTest, OtherFilesHaveNoVersion)
{
    // A non-executable file, an empty file, a bare "MZ", a folder and an absent path all read as
    // no version.
    ASSERT_TRUE(
        writeFile(path(QStringLiteral("syserr.db")), "7.06.0005 is not a version resource"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("empty.exe")), ""));
    ASSERT_TRUE(writeFile(path(QStringLiteral("mz.exe")), "MZ"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.exe")));
    for (const char *name : {"syserr.db", "empty.exe", "mz.exe", "folder.exe", "absent.exe"})
        EXPECT_EQ(filever(path(QLatin1String(name))), QString()) << name;
}

TEST_F(VersionFileTest, FileCutWhileItsVersionIsRead)
{
    // Emptied or cut in place after each of the reader's reads in turn, as
    // when another workstation copies over a file of the shared folder: no
    // crash, and the version is unknown (or, cut late, already read whole).
    const QString exe = path(QStringLiteral("module07.exe"));
    const QString elf = path(QStringLiteral("module07"));
    QString log;
    ASSERT_TRUE(makePe(versionRc("0x409, 1200", {{"040904B0", "7.00.0120"}}), exe, &log))
        << log.toStdString();
    ASSERT_TRUE(withVersion(systemProgram(), elf, QStringLiteral("7.00.0120"), &log))
        << log.toStdString();
    for (const QString &file : {exe, elf}) {
        const QByteArray image = readFile(file);
        int reads = 0;
        // The callback runs after each of the reader's reads; counting them first tells how many
        // places a cut can follow.
        ASSERT_EQ(filever(file, [&reads] { ++reads; }), QStringLiteral("7.00.0120"));
        ASSERT_GE(reads, 2) << file.toStdString();
        for (const qsizetype cutTo : {qsizetype(0), image.size() / 2}) {
            for (int cutAfter = 1; cutAfter <= reads; ++cutAfter) {
                SCOPED_TRACE(QStringLiteral("%1 cut to %2 bytes after read %3 of %4")
                                 .arg(file)
                                 .arg(cutTo)
                                 .arg(cutAfter)
                                 .arg(reads)
                                 .toStdString());
                // The full image is rewritten before each run so that every cut starts from the
                // whole file.
                ASSERT_TRUE(writeFile(file, image));
                // Captures the talmeno.update log category, where a file that changes during
                // reading is reported.
                const LogCapture capture("talmeno.update");
                int seen = 0;
                const QString read = filever(file, [&] {
                    if (++seen == cutAfter) {
                        EXPECT_TRUE(QFile::resize(file, cutTo));
                    }
                });
                const bool noticed = capture.text().contains(u"changed while its version was read");
                // When the file is emptied before the last read, the version cannot have been read
                // whole.
                if (cutTo == 0 && cutAfter < reads) {
                    EXPECT_EQ(read, QString());
                }
                // An empty result must come with the logged notice; any other result must be the
                // full version.
                if (read.isEmpty()) {
                    EXPECT_TRUE(noticed) << capture.text().toStdString();
                } else {
                    EXPECT_EQ(read, QStringLiteral("7.00.0120"));
                }
            }
        }
    }
}

TEST_F(VersionFileTest, ElfNoteMustEndInsideItsSection)
{
    // The section table follows the notes, so a reader that looks one byte
    // too far still finds bytes there and would take the note.
    const QByteArray text("7.00.0120\0\0\0", 12); // fills its padding
    const QByteArray note = elfNote("Talmeno", 1, text); // 12 + 8 + 12 bytes
    // Overwrites the note's descriptor size, the second 4-byte word, and keeps all other bytes.
    // The name "Talmeno" with its NUL takes 8 bytes, so the note is 32 bytes in all.
    const auto withDescriptorSize = [&note](quint32 size) {
        QByteArray changed = note;
        qToLittleEndian(size, changed.data() + 4);
        return changed;
    };
    struct Case
    {
        const char *name;
        QByteArray notes;
        const char *version;
    };
    // Descriptor size 13 reaches byte 33 of a 32-byte section. Cut to 31 bytes, the 12-byte
    // descriptor overruns by one. With size 9 and the section cut to 29 bytes (12 + 8 + 9), the
    // descriptor ends exactly at the section's end and is accepted. Cut to 19 bytes, the name
    // itself is incomplete.
    const Case cases[] = {
        {"descriptor ends with the section", note, "7.00.0120"},
        {"descriptor one byte past the section", withDescriptorSize(13), ""},
        {"section one byte short of the descriptor", note.first(note.size() - 1), ""},
        {"descriptor without its padding, the section ends with it",
         withDescriptorSize(9).first(note.size() - 3), "7.00.0120"},
        {"section ends inside the name", note.first(12 + 7), ""},
    };
    for (const Case &c : cases) {
        for (const bool wide : {false, true}) {
            // Both classes must give the same result for every case.
            EXPECT_EQ(elfProductVersion(minimalElf(wide, false, c.notes)), QLatin1String(c.version))
                << c.name << (wide ? ", 64-bit" : ", 32-bit");
        }
    }
}

namespace {

// A 64-bit ELF file whose section headers all name one area of notes of
// another owner; a last header names an area with the version note.
QByteArray crowdedElf(int headers, int otherNotes)
{
    // Each other note is 20 bytes: 12 of header, "GNU" with its NUL, and a 4-byte descriptor. 100
    // of them make a 2000-byte area.
    const QByteArray other = elfNote("GNU", 3, "abcd");
    const QByteArray version = elfNote("Talmeno", 1, QByteArray("7.00.0120\0", 10));
    const quint64 areaAt = 64;
    const quint64 areaSize = quint64(other.size()) * quint64(otherNotes);
    const quint64 versionAt = areaAt + areaSize;
    const quint64 tableAt = versionAt + quint64(version.size());
    // The crowd of headers plus the null section 0 and the section of the version note.
    const int count = headers + 2;
    QByteArray out;
    const auto put = [&out](quint64 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (i * 8)) & 0xff);
    };
    out += QByteArray("\x7f"
                      "ELF\x02\x01\x01",
                      7);
    out += QByteArray(9, '\0');
    put(2, 2); // e_type
    put(62, 2); // e_machine
    put(1, 4); // e_version
    put(0, 8); // e_entry
    put(0, 8); // e_phoff
    put(tableAt, 8); // e_shoff
    put(0, 4); // e_flags
    put(64, 2); // e_ehsize
    put(0, 2); // e_phentsize
    put(0, 2); // e_phnum
    put(64, 2); // e_shentsize
    // From 0xff00 on, the count does not fit in e_shnum. It is written as 0 and the real count
    // goes into section 0's sh_size, as with 70000 headers (70002 sections).
    put(count < 0xff00 ? quint64(count) : 0, 2); // e_shnum, else in section 0
    put(0, 2); // e_shstrndx
    out += other.repeated(otherNotes);
    out += version;
    const auto section = [&put](quint32 type, quint64 offset, quint64 size) {
        put(0, 4); // sh_name
        put(type, 4);
        put(2, 8); // sh_flags: alloc
        put(0, 8); // sh_addr
        put(offset, 8);
        put(size, 8);
        put(0, 4); // sh_link
        put(0, 4); // sh_info
        put(4, 8); // sh_addralign
        put(0, 8); // sh_entsize
    };
    // Section 0 carries the count when e_shnum is 0, and is otherwise all zeros apart from its
    // fixed fields.
    section(0, 0, count < 0xff00 ? 0 : quint64(count));
    for (int i = 0; i < headers; ++i)
        section(7, areaAt, areaSize);
    // The last header, after the crowd, names the version note.
    section(7, versionAt, quint64(version.size()));
    return out;
}

} // namespace

TEST_F(VersionFileTest, ElfHeadersThatAllNameOneNoteAreaCostLittle)
{
    // Looking at the area once per header costs headers × notes; the bytes
    // read must stay below the file's size whatever the mix. A note area too
    // large to look at whole leaves the version unknown.
    struct Case
    {
        int headers;
        int otherNotes;
        bool versionFound;
    };
    // In the first case, a reader that walked the area once per header would read 40000 × 2000 =
    // 80,000,000 bytes, against a file of 64 + 2000 + 32 + 40002 × 64 = 2,562,224 bytes.
    const Case cases[] = {
        {40000, 100, true},
        {70000, 100, false}, // more headers than are looked at
        {30000, 100000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.headers) + " headers, " + std::to_string(c.otherNotes)
                     + " other notes");
        const QByteArray image = crowdedElf(c.headers, c.otherNotes);
        // ByteReader counts the bytes it hands out, so the reader's cost can be bounded by the
        // image size.
        ByteReader file(image);
        const QString version = elfProductVersion(file);
        EXPECT_LE(file.bytesRead(), quint64(image.size()));
        // Where the looking is cut short, the version may or may not be found, but nothing else
        // may come back.
        if (c.versionFound)
            EXPECT_EQ(version, QStringLiteral("7.00.0120"));
        else
            EXPECT_TRUE(version.isEmpty() || version == QStringLiteral("7.00.0120"));
        // The same through the file reader.
        ASSERT_TRUE(writeFile(path(QStringLiteral("crowded")), image));
        // The file reader must agree with the in-memory reader.
        EXPECT_EQ(filever(path(QStringLiteral("crowded"))), version);
    }
}
