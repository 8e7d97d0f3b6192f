/*
 * Exercises both modes of the system self-update: updsysftp, which fetches a release from the test
 * server, and updsysdir, which takes one from the shared folder. The fixture installs a program
 * stamped 7.06.0005 as the running talmeno. release() builds a newer program plus six generated
 * files, and publish() puts them on the server, packed and, with a key, signed. Each test runs an
 * update and checks the syspatch files left in the application folder, the cp lines of talupd.sh,
 * the single notice box and the audit entries. A refused, broken or not-newer update must leave
 * none of these behind.
 */
#include "base/signature.h"
#include "base/textcodec.h"
#include "core/session.h"
#include "tests/update/patchtestutil.h"
#include "tests/update/updatefixture.h"
#include "update/selfupdate.h"
#include "update/versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

using namespace patchtest;
using namespace updatetest;

namespace {

// Title that the message box of every offered update must carry; the tests compare it against the
// titles the watcher records.
const QString kNotice = QStringLiteral("Mensaje del Sistema");

// Fixture for the self-update tests; its helpers build releases, publish them and read back what
// the update wrote into the application folder.
class SelfUpdateTest : public UpdateFixture
{
protected:
    SelfUpdateTest()
        : UpdateFixture(QStringLiteral("selfupdate"))
    {
    }
    void SetUp() override
    {
        // The base setup runs first so that dir, db and source exist before this fixture adjusts
        // them.
        UpdateFixture::SetUp();
        // Every test starts in FTP mode with talmeno as the running program, stamped 7.06.0005, so
        // a published 7.06.0006 counts as newer and 7.06.0005 or lower does not.
        source.viaFtp = true;
        source.runningProgram = inApp(QStringLiteral("talmeno"));
        installProgram(inApp(QStringLiteral("talmeno")), QStringLiteral("7.06.0005"));
    }

    // A program carrying version (none when empty) at path.
    static void installProgram(const QString &path, const QString &version)
    {
        // withVersion builds the program from systemProgram(). Its log is printed if that fails,
        // and the ASSERT ends only this helper, not the calling test.
        QString log;
        ASSERT_TRUE(withVersion(systemProgram(), path, version, &log)) << log.toStdString();
    }

    // The files of a system update: the new program (with version) and six
    // other files, as they are once in place.
    struct Release
    {
        // Version text that the release is published under, written into system.ver.
        QString version;
        // Index n-1 holds file 0n; index 0 is the program's bytes.
        QList<QByteArray> files; // 01 .. 07
    };
    Release release(const QString &version) const
    {
        Release r {version, {}};
        // The program is built in the fixture's directory under a fixed name, removed first, so
        // each call writes it afresh for the requested version.
        const QString program = dir.filePath(QStringLiteral("new-talmeno"));
        QFile::remove(program);
        installProgram(program, version);
        r.files << readFile(program);
        // Files 02..07 are text naming their number and version, followed by 2000·n copies of the
        // letter 'a'+n. File 03 of 7.06.0006 is "core file 3 of 7.06.0006" plus 6000 'd's. Every
        // file differs in size and content, so a file put in the wrong place or left over from
        // another release is caught.
        for (int n = 2; n <= 7; ++n)
            r.files << QByteArray("core file %1 of ").replace("%1", QByteArray::number(n))
                    + version.toLatin1() + QByteArray(2000 * n, char('a' + n));
        return r;
    }

    // Puts a release on the server: 01-05 packed (gzip and zlib in turn),
    // 06-07 as they are; with a secret key, each with its signature.
    void publish(const Release &r, const QByteArray &secretKey = {}) const
    {
        // system.ver holds the version padded with blanks to nine characters plus a CRLF, e.g.
        // "7.1.0    \r\n", the form that readver trims back.
        publishFile(QStringLiteral("system.ver"),
                    r.version.toLatin1().leftJustified(9, ' ') + "\r\n", secretKey);
        for (int n = 1; n <= 7; ++n) {
            const QByteArray &file = r.files[n - 1];
            // Odd numbers up to 5 (01, 03, 05) are gzip-packed, 02 and 04 zlib-packed, and 06 and
            // 07 are sent as they are.
            publishFile(QStringLiteral("syspatch.z0%1").arg(n),
                        n <= 5 ? (n % 2 ? gzipCompress(file) : zlibCompress(file)) : file,
                        secretKey);
        }
    }

    // Script that the update writes into the application folder for an administrator to run.
    QString script() const { return inApp(QStringLiteral("talupd.sh")); }
    QStringList scriptLines() const
    {
        // Empty lines are dropped, including the one after the final newline.
        return QString::fromUtf8(readFile(script())).split(u'\n', Qt::SkipEmptyParts);
    }
    // A path in single quotes, the form in which the script names files.
    static QString quoted(const QString &path) { return u'\'' + path + u'\''; }
    // The script's copies, in order: each file goes beside its target first.
    QString copyLine(const QString &from, const QString &to) const
    {
        // For example, copyLine(inApp("syspatch.05"), "syserr.db") gives cp '<app>/syspatch.05'
        // '<app>/syserr.db.talupd-new'.
        return QStringLiteral("cp ") + quoted(from) + u' '
            + quoted(inApp(to) + QStringLiteral(".talupd-new"));
    }
    QStringList copyLines() const
    {
        // Only lines starting with "cp " are compared, so the script's other commands stay out of
        // the expectations.
        return scriptLines().filter(QRegularExpression(QStringLiteral("^cp ")));
    }
    QStringList patchFilesInApp() const
    {
        // Patch files left in the application folder, matched by the syspatch.* pattern.
        return QDir(app()).entryList({QStringLiteral("syspatch.*")}, QDir::Files);
    }
};

} // namespace

// Covers the full FTP path: the files are fetched, expanded where packed, kept in the application
// folder and named by the script.
TEST_F(SelfUpdateTest, FtpUpdatePreparesTheSevenFilesAndTheScript)
{
    const Release r = release(QStringLiteral("7.06.0006"));
    publish(r);
    // An older, longer script from an earlier update.
    ASSERT_TRUE(writeFile(script(), QByteArray(8000, '#') + "\nrm -rf /should-not-survive\n"));

    // boxes records the title and text of each message box shown while it exists.
    MessageBoxWatcher boxes;
    updsysftp(source);

    // Each syspatch.0n must equal the file as released, so 01 to 05 arrive expanded and 06 and 07
    // as fetched. Only 01, 05, 06 and 07 have targets (talmeno, syserr.db, pdfw, 7zr); 02 to 04
    // are kept without a cp line.
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(readFile(inApp(QStringLiteral("syspatch.0%1").arg(n))), r.files[n - 1]) << n;
    // The libraries have no file of their own here, so no line.
    EXPECT_EQ(
        copyLines(),
        QStringList({copyLine(inApp(QStringLiteral("syspatch.01")), QStringLiteral("talmeno")),
                     copyLine(inApp(QStringLiteral("syspatch.05")), QStringLiteral("syserr.db")),
                     copyLine(inApp(QStringLiteral("syspatch.06")), QStringLiteral("pdfw")),
                     copyLine(inApp(QStringLiteral("syspatch.07")), QStringLiteral("7zr"))}));
    EXPECT_EQ(boxes.titles, QStringList {kNotice});
    // The one notice gives the script's full path, which the administrator must run.
    EXPECT_EQ(
        boxes.texts,
        QStringList {QStringLiteral("Se ha encontrado una actualización maestra del sistema.\n"
                                    "Para proceder deberá ejecutar el archivo: ")
                     + script()
                     + QStringLiteral("\ncomo administrador del equipo y no deberá tener "
                                      "abierto el sistema.")});
    // Exactly one audit entry, naming the version the update installs.
    EXPECT_EQ(db.auditTexts(), QStringList {"Update System Version: 7.06.0006"});
    // The progress form is gone once the update is prepared.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // No visible top-level window may remain once updsysftp returns.
    EXPECT_TRUE(std::none_of(windows.cbegin(), windows.cend(),
                             [](const QWidget *w) { return w->isVisible(); }));
}

// Runs the generated script for real, then checks that a second check finds nothing newer.
TEST_F(SelfUpdateTest, OnceTheScriptHasRunTheUpdateIsNotOfferedAgain)
{
    publish(release(QStringLiteral("7.06.0006")));
    {
        // Scoped so that the first update's boxes are not counted by the watcher of the second
        // run.
        MessageBoxWatcher boxes;
        updsysftp(source);
        ASSERT_EQ(boxes.texts.size(), 1);
    }
    QString output;
    // The script is run by /bin/sh, as an administrator would run it; its output is shown if it
    // fails.
    ASSERT_TRUE(runTool(QStringLiteral("/bin/sh"), {script()}, &output)) << output.toStdString();
    // After the run the script is gone, talmeno carries 7.06.0006 and 7zr holds the fetched 07.
    EXPECT_FALSE(QFile::exists(script()));
    EXPECT_EQ(filever(inApp(QStringLiteral("talmeno"))), QStringLiteral("7.06.0006"));
    EXPECT_EQ(readFile(inApp(QStringLiteral("7zr"))),
              readFile(inApp(QStringLiteral("syspatch.07"))));
    // The installed programs can still be run.
    EXPECT_TRUE(runTool(inApp(QStringLiteral("talmeno")), {}, &output)) << output.toStdString();

    // FtpLog records the server paths requested.
    MessageBoxWatcher boxes;
    FtpLog ftp;
    updsysftp(source);
    EXPECT_TRUE(boxes.texts.isEmpty());
    // Only system.ver and its signature are fetched. The installed 7.06.0006 is not older, so no
    // archive is requested.
    EXPECT_EQ(ftp.sent(), (QStringList {"v7/system.ver", "v7/system.ver.sig"}));
    // The audit still holds only the entry of the first update.
    EXPECT_EQ(db.auditTexts(), QStringList {"Update System Version: 7.06.0006"});
}

// Each case starts from an empty application folder and log, installs talmeno at the given version
// and publishes the server version.
TEST_F(SelfUpdateTest, VersionOrderDecides)
{
    struct Case
    {
        const char *server;
        const char *installed; // empty: a program without version data
        bool update;
    };
    // "7.1.0" beats "7.00.0999" because the texts first differ at the third character, '1' against
    // '0'. The empty installed version, a program without version data, leads to an update.
    const Case cases[] = {
        {"7.00.0120", "7.00.0119", true},  {"7.1.0", "7.00.0999", true},
        {"7.06.0005", "", true},           {"7.06.0005", "7.06.0005", false},
        {"7.06.0004", "7.06.0005", false}, {"7.06.0005", "7.06.0005", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " against " + c.installed);
        // Removes every file left by the previous case, including the program, the patch files and
        // the script.
        for (const QString &name : QDir(app()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(inApp(name)));
        installProgram(inApp(QStringLiteral("talmeno")), QLatin1String(c.installed));
        // Clears usrlog so that each case's audit entries start from none.
        db.exec(QStringLiteral("delete from usrlog"));
        publish(release(QLatin1String(c.server)));

        MessageBoxWatcher boxes;
        FtpLog ftp;
        updsysftp(source);
        const QStringList sent = ftp.sent();
        if (c.update) {
            // 16 requests: system.ver and the seven archives, each followed by its signature, 8 ×
            // 2.
            EXPECT_EQ(sent.size(), 16); // each file with its signature
            EXPECT_EQ(patchFilesInApp().size(), 7);
            EXPECT_TRUE(QFile::exists(script()));
            EXPECT_EQ(boxes.texts.size(), 1);
            EXPECT_EQ(
                db.auditTexts(),
                QStringList {QStringLiteral("Update System Version: ") + QLatin1String(c.server)});
        } else {
            // no archive fetched
            EXPECT_EQ(sent, (QStringList {"v7/system.ver", "v7/system.ver.sig"}));
            EXPECT_TRUE(patchFilesInApp().isEmpty());
            EXPECT_FALSE(QFile::exists(script()));
            EXPECT_TRUE(boxes.texts.isEmpty());
            EXPECT_TRUE(db.auditTexts().isEmpty());
        }
    }
}

// With a public key set, every fetched file must carry a valid signature by the matching secret
// key. Each case publishes a correct signed release and then spoils one file; after that, nothing
// may be offered and nothing may stay in the application folder.
TEST_F(SelfUpdateTest, AnUpdateIsOfferedOnlyWhenEveryFileIsReady)
{
    const updatesig::KeyPair key = updatesig::generateKeyPair();
    const updatesig::KeyPair other = updatesig::generateKeyPair();
    source.install.publicKey = QString::fromLatin1(key.publicKey.toBase64());
    const Release r = release(QStringLiteral("7.06.0006"));
    // publish gzip-packs 01, so its packed bytes are needed to build a truncated copy with a
    // matching signature.
    const QByteArray packed01 = gzipCompress(r.files[0]);
    struct Case
    {
        const char *name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"01 truncated, validly signed",
         [&] {
             // Half the packed bytes, signed by the right key: the signature passes, so expansion
             // has to be what refuses the file.
             const QByteArray half = packed01.first(packed01.size() / 2);
             putFtpFile("v7/syspatch.z01", half);
             putFtpFile("v7/syspatch.z01.sig", signatureLine(half, key.secretKey));
         }},
        {"03 not compressed, validly signed",
         [&] {
             // Unpacked text signed by the right key, so expansion has to refuse it.
             putFtpFile("v7/syspatch.z03", "plain text");
             putFtpFile("v7/syspatch.z03.sig", signatureLine("plain text", key.secretKey));
         }},
        {"05 signed by another key",
         [&] {
             // Only the signature is replaced and the bytes stay right, so the signature check
             // alone refuses the file.
             putFtpFile("v7/syspatch.z05.sig",
                        signatureLine(zlibCompress(r.files[4]), other.secretKey));
         }},
        {"06 not on the server",
         [] {
             // Empty data stands for a file taken off the server, as the case name says.
             putFtpFile("v7/syspatch.z06", {});
         }},
        {"07 signed by another key",
         [&] {
             // 07 is stored as fetched, so only the signature check stands between it and the
             // folder.
             putFtpFile("v7/syspatch.z07.sig", signatureLine(r.files[6], other.secretKey));
         }},
        {"07 without signature",
         [] {
             putFtpFile("v7/syspatch.z07.sig", {});
         }},
    };
    // The running program's bytes, used to check that a refused update leaves it untouched.
    const QByteArray installed = readFile(inApp(QStringLiteral("talmeno")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server is cleared and the release republished so each spoil starts from a whole,
        // signed set.
        clearFtpFolder();
        publish(r, key.secretKey);
        c.spoil();

        MessageBoxWatcher boxes;
        updsysftp(source);

        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_TRUE(db.auditTexts().isEmpty());
        // Neither a script nor a file prepared before the failure is left.
        EXPECT_EQ(QDir(app()).entryList(QDir::Files), QStringList {"talmeno"});
        EXPECT_EQ(readFile(inApp(QStringLiteral("talmeno"))), installed);
    }
}

// Breaks the transfer of one file half-way through with the hostile server, then checks that
// nothing is offered and no partial download remains.
TEST_F(SelfUpdateTest, ATransferBrokenOffHalfWayOffersNothing)
{
    // The downloads and the temporary files of this test, apart.
    QTemporaryDir temp;
    // Points TMPDIR at temp for the test's duration. When the test ends it restores the previous
    // value, or unsets TMPDIR if it was unset.
    const struct TempDirFor
    {
        // Default member initializers run before the constructor body, so the old value is
        // captured before qputenv replaces it.
        const bool had = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray before = qgetenv("TMPDIR");
        explicit TempDirFor(const QString &path) { qputenv("TMPDIR", path.toLocal8Bit()); }
        ~TempDirFor() { had ? qputenv("TMPDIR", before) : qunsetenv("TMPDIR"); }
    } tempDirFor(temp.path());
    // A server that follows per-file rules set through setHostileRules.
    source.ftpServer = hostileFtpServer();
    // Short deadlines keep the test short.
    source.install.transferSeconds = 4;
    source.install.slowRateKiB = 1024;
    source.install.maxSystemFileMiB = 1;
    publish(release(QStringLiteral("7.06.0006")));
    const QByteArray installed = readFile(inApp(QStringLiteral("talmeno")));
    // 06 comes after the five expanded files: they were prepared and must go.
    for (const char *rule : {"v7/syspatch.z01 half-silent", "v7/syspatch.z01 half-abort",
                             "v7/syspatch.z06 half-silent"}) {
        SCOPED_TRACE(rule);
        // Each rule names a path and how the server cuts its transfer; one rule is set per run.
        ASSERT_TRUE(setHostileRules({QLatin1String(rule)}));

        MessageBoxWatcher boxes;
        updsysftp(source);

        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_TRUE(db.auditTexts().isEmpty());
        EXPECT_EQ(QDir(app()).entryList(QDir::Files), QStringList {"talmeno"});
        EXPECT_EQ(readFile(inApp(QStringLiteral("talmeno"))), installed);
        // Hidden files count too, so no partial download may linger in TMPDIR.
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

// For 06 and 07, checks that a signature by the wrong key keeps an earlier patch file of the same
// name unchanged and out of the script.
TEST_F(SelfUpdateTest, FilesStoredAsFetchedNeedTheirSignaturesToo)
{
    // .z06 and .z07 are not expanded: nothing but the signature check keeps
    // a file that another key signed out of the application folder.
    const updatesig::KeyPair key = updatesig::generateKeyPair();
    const updatesig::KeyPair other = updatesig::generateKeyPair();
    source.install.publicKey = QString::fromLatin1(key.publicKey.toBase64());
    const Release r = release(QStringLiteral("7.06.0006"));
    for (const int n : {6, 7}) {
        SCOPED_TRACE(n);
        clearFtpFolder();
        // The previous case's script is removed so that only this run's lines are checked.
        QFile::remove(script());
        publish(r, key.secretKey);
        ASSERT_TRUE(putFtpFile(QStringLiteral("v7/syspatch.z0%1.sig").arg(n),
                               signatureLine(r.files[n - 1], other.secretKey)));
        const QString kept = inApp(QStringLiteral("syspatch.0%1").arg(n));
        // A patch file from before, which a refused download must not overwrite.
        ASSERT_TRUE(writeFile(kept, "previous"));

        MessageBoxWatcher boxes;
        updsysftp(source);

        EXPECT_EQ(readFile(kept), QByteArray("previous"));
        // The refused file's path must appear on no line of the script.
        for (const QString &line : scriptLines())
            EXPECT_FALSE(line.contains(kept)) << line.toStdString();
    }
}

// Each case spoils one precondition of an otherwise valid release; none may produce a script, a
// box or an audit entry.
TEST_F(SelfUpdateTest, NothingHappensWithoutAnUpdateToOffer)
{
    struct Case
    {
        const char *name;
        std::function<void(UpdateSource &)> arrange;
    };
    const Case cases[] = {
        {"no server configured",
         [](UpdateSource &s) {
             s.ftpServer.clear();
         }},
        {"no version file",
         [](UpdateSource &) {
             putFtpFile("v7/system.ver", QByteArray());
         }},
        {"unsigned version file",
         [](UpdateSource &) {
             putFtpFile("v7/system.ver.sig", QByteArray());
         }},
        {"no file of this platform arrives",
         [](UpdateSource &) {
             // 01, 05, 06 and 07 are the files with targets on this platform. 02 to 04 still
             // arrive, but on their own give nothing to install.
             for (const char *name :
                  {"v7/syspatch.z01", "v7/syspatch.z05", "v7/syspatch.z06", "v7/syspatch.z07"})
                 putFtpFile(QLatin1String(name), QByteArray());
         }},
    };
    for (const Case &c : cases) {
        clearFtpFolder();
        publish(release(QStringLiteral("7.06.0006")));
        // A copy for each case, so clearing the server in one case does not carry into the next.
        UpdateSource s = source;
        c.arrange(s);
        MessageBoxWatcher boxes;
        updsysftp(s);
        EXPECT_FALSE(QFile::exists(script())) << c.name;
        EXPECT_TRUE(boxes.texts.isEmpty()) << c.name;
        EXPECT_TRUE(db.auditTexts().isEmpty()) << c.name;
    }
}

// The shared folder holds a newer talmeno and some of the other targets. The update copies these
// into the application folder and names the copies in the script.
TEST_F(SelfUpdateTest, SharedFolderUpdateCopiesFromThere)
{
    installProgram(inShared(QStringLiteral("talmeno")), QStringLiteral("7.06.0006"));
    shareFile(QStringLiteral("talmeno"), readFile(inShared(QStringLiteral("talmeno"))));
    shareFile(QStringLiteral("syserr.db"), "messages");
    shareFile(QStringLiteral("7zr"), "archiver");
    // A library with no target on this platform, so it gets no cp line.
    shareFile(QStringLiteral("talbase.dll"), "a Windows library");
    // pdfw is not in the shared folder.
    source.viaFtp = false;

    MessageBoxWatcher boxes;
    updsysdir(source);

    // The copies checked, kept in the application folder, are installed.
    EXPECT_EQ(
        copyLines(),
        QStringList({copyLine(inApp(QStringLiteral("syspatch.01")), QStringLiteral("talmeno")),
                     copyLine(inApp(QStringLiteral("syspatch.05")), QStringLiteral("syserr.db")),
                     copyLine(inApp(QStringLiteral("syspatch.07")), QStringLiteral("7zr"))}));
    EXPECT_EQ(boxes.titles, QStringList {kNotice});
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.first().contains(script()));
    EXPECT_EQ(db.auditTexts(), QStringList {"Update System Version: 7.06.0006"});
    // Only the three files the folder held are kept, each in its fixed slot: 01 talmeno, 05
    // syserr.db, 07 7zr.
    EXPECT_EQ(patchFilesInApp(),
              QStringList({QStringLiteral("syspatch.01"), QStringLiteral("syspatch.05"),
                           QStringLiteral("syspatch.07")}));
}

// A shared program that is not newer than the installed 7.06.0005, or that carries no version,
// gives no update.
TEST_F(SelfUpdateTest, SharedFolderWithoutANewerProgramChangesNothing)
{
    struct Case
    {
        const char *name;
        const char *version; // nullptr: no program in the shared folder
    };
    const Case cases[] = {
        {"same version", "7.06.0005"},
        {"older version", "7.06.0004"},
        {"program without version data", ""},
        {"no program", nullptr},
    };
    source.viaFtp = false;
    for (const Case &c : cases) {
        // Removed each time so that the "no program" case really finds none.
        QFile::remove(inShared(QStringLiteral("talmeno")));
        if (c.version)
            installProgram(inShared(QStringLiteral("talmeno")), QLatin1String(c.version));
        MessageBoxWatcher boxes;
        updsysdir(source);
        EXPECT_FALSE(QFile::exists(script())) << c.name;
        EXPECT_TRUE(boxes.texts.isEmpty()) << c.name;
        EXPECT_TRUE(db.auditTexts().isEmpty()) << c.name;
    }
}

// With a public key, every shared file must be signed; one bad signature refuses the whole set.
TEST_F(SelfUpdateTest, SharedFolderFilesNeedTheirSignaturesWithAKey)
{
    const updatesig::KeyPair key = updatesig::generateKeyPair();
    source.install.publicKey = QString::fromLatin1(key.publicKey.toBase64());
    source.viaFtp = false;
    installProgram(inShared(QStringLiteral("talmeno")), QStringLiteral("7.06.0006"));
    const QByteArray program = readFile(inShared(QStringLiteral("talmeno")));
    // talmeno's signature is written once and stays valid for every case below.
    ASSERT_TRUE(
        writeFile(inShared(QStringLiteral("talmeno.sig")), signatureLine(program, key.secretKey)));

    // One file of the set that fails its check: nothing is offered, and
    // the copy already checked is not left behind.
    struct Case
    {
        const char *name;
        QByteArray syserrSignature; // empty: no signature file
    };
    const Case refused[] = {
        {"signed by the key, for other bytes", signatureLine("other messages", key.secretKey)},
        {"no signature", {}},
        {"signed by another key",
         signatureLine("messages", updatesig::generateKeyPair().secretKey)},
    };
    ASSERT_TRUE(writeFile(inShared(QStringLiteral("syserr.db")), "messages"));
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        // Removed first so that the "no signature" case finds none left from an earlier case.
        QFile::remove(inShared(QStringLiteral("syserr.db.sig")));
        if (!c.syserrSignature.isEmpty())
            ASSERT_TRUE(writeFile(inShared(QStringLiteral("syserr.db.sig")), c.syserrSignature));
        MessageBoxWatcher boxes;
        updsysdir(source);
        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_FALSE(QFile::exists(script()));
        // Only the installed program remains; the checked copy of talmeno, syspatch.01, is removed
        // too.
        EXPECT_EQ(QDir(app()).entryList(QDir::Files), QStringList {"talmeno"});
        EXPECT_TRUE(db.auditTexts().isEmpty());
    }

    // Every file the folder holds is signed: the script installs the copies
    // that were checked, kept in the application folder, since the shared
    // folder may change before an administrator runs it.
    ASSERT_TRUE(writeFile(inShared(QStringLiteral("syserr.db.sig")),
                          signatureLine("messages", key.secretKey)));
    MessageBoxWatcher boxes;
    updsysdir(source);
    // 7zr and pdfw are absent from the shared folder here, so only talmeno and syserr.db are
    // copied.
    EXPECT_EQ(copyLines(),
              QStringList({copyLine(inApp(QStringLiteral("syspatch.01")), QStringLiteral("talmeno")),
                          copyLine(inApp(QStringLiteral("syspatch.05")), QStringLiteral("syserr.db"))}));
    EXPECT_EQ(boxes.texts.size(), 1);

    // After the offer, the shared folder's program is replaced by a 7.06.0007 build. The script
    // must still install the checked 7.06.0006 copy, whose bytes are held in program.
    installProgram(inShared(QStringLiteral("talmeno")), QStringLiteral("7.06.0007"));
    QString output;
    ASSERT_TRUE(runTool(QStringLiteral("/bin/sh"), {script()}, &output)) << output.toStdString();
    EXPECT_EQ(readFile(inApp(QStringLiteral("talmeno"))), program);
}
