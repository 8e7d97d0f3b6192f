/*
 * Tests for LoadSysInfo, which reads the installation file named by the TALMENO_INSTALL
 * environment variable into a SysInfoRecord and reports problems in an ErrInfoRecord. Each test
 * writes a file into a QTemporaryDir with testenv::writeInstallText, loads it through load(), and
 * checks either the loaded fields or the error number and description. The cases cover reading
 * every section, defaults, each kind of refusal, text encodings, the numeric ranges of time-outs
 * and limits, resolving relative paths, and the ini sample in docs/configuration.md. Every refused
 * file leaves InstallMode at 0.
 */
#include "base/loadsysinfo.h"

#include "base/installfile.h"
#include "base/textcodec.h"
#include "base/updatekey.h"
#include "tests/support/testenv.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Holds both outputs, so each load starts from fresh, default-constructed records.
struct Loaded
{
    SysInfoRecord sys;
    ErrInfoRecord err;
};

// Sets the environment variable before each load, replacing the previous path. The variable stays
// set after the call.
Loaded load(const QString &path)
{
    qputenv("TALMENO_INSTALL", path.toLocal8Bit());
    Loaded result;
    LoadSysInfo(QStringLiteral("7.0.1"), QStringLiteral("00"), result.sys, result.err);
    return result;
}

} // namespace

TEST(LoadSysInfo, ReadsEverySection)
{
    QTemporaryDir dir;
    const Loaded l =
        load(testenv::writeInstallText(dir,
                                       "[Installation]\n"
                                       "RegCia=Comercial Andina S.A.\n"
                                       "RegUsr=Marta Ortega\n"
                                       "GUID=G-1\n"
                                       "InstallMode=2\n"
                                       "LangCode=en\n"
                                       "AppPath=/opt/talmeno\n"
                                       "SysVerExt=R3\n"
                                       "[Database]\n"
                                       "Host=db.local\nPort=3307\nName=talsys\nUser=tal\n"
                                       "Password=076.088\nTimeoutSeconds=12\n"
                                       "[Service]\nUrl=http://127.0.0.1:8088\nNamespace=urn:tal\n"
                                       "ActionPrefix=urn:act\n"
                                       "[Mail]\nSignature=Saludos, el equipo\n"));
    EXPECT_EQ(l.err.ErrNum, 0);
    EXPECT_EQ(l.sys.RegCia, QStringLiteral("Comercial Andina S.A."));
    EXPECT_EQ(l.sys.GUID, QStringLiteral("G-1"));
    EXPECT_EQ(l.sys.InstallMode, 2);
    // The language code is stored in upper case, so "en" becomes "EN".
    EXPECT_EQ(l.sys.LangCode, QStringLiteral("EN"));
    // AppPath gains a trailing separator and uses native separators.
    EXPECT_EQ(l.sys.AppPath, QDir::toNativeSeparators(QStringLiteral("/opt/talmeno/")));
    EXPECT_EQ(l.sys.SysVerExt, QStringLiteral("R3"));
    // Host, Port, Name and User fill DbTip1 to DbTip4 in that order, and the port stays text.
    EXPECT_EQ(QStringList({l.sys.DbTip1, l.sys.DbTip2, l.sys.DbTip3, l.sys.DbTip4}),
              QStringList({"db.local", "3307", "talsys", "tal"}));
    // Only [Database] gives a time-out here, so the service time-out keeps its default of 30 while
    // the database one takes 12.
    EXPECT_EQ(l.sys.install.timeoutSeconds, 30);
    EXPECT_EQ(l.sys.install.dbTimeoutSeconds, 12);
    EXPECT_EQ(l.sys.install.serviceNamespace, QStringLiteral("urn:tal"));
    // A comma in a value stays a comma.
    EXPECT_EQ(l.sys.install.signature, QStringLiteral("Saludos, el equipo"));
}

TEST(LoadSysInfo, AppPathDefaultsToTheProgramFolderWithSeparator)
{
    QTemporaryDir dir;
    // With nothing but InstallMode set, the defaults appear: the program's folder as AppPath, ES
    // as language, and 30 seconds as the database time-out.
    const Loaded l = load(testenv::writeInstallText(dir, "[Installation]\nInstallMode=3\n"));
    EXPECT_EQ(l.err.ErrNum, 0);
    EXPECT_TRUE(l.sys.AppPath.endsWith(QDir::separator()));
    EXPECT_EQ(QDir(l.sys.AppPath).absolutePath(), QDir(QCoreApplication::applicationDirPath()).absolutePath());
    EXPECT_EQ(l.sys.LangCode, QStringLiteral("ES"));
    EXPECT_EQ(l.sys.install.dbTimeoutSeconds, 30);
}

TEST(LoadSysInfo, FailuresSetErrNumAndSayWhy)
{
    struct Case
    {
        const char *name;
        QByteArray content; // empty: no file at all
        qint32 errNum;
        const char *descriptionHas;
    };
    // Modes 0 and 6, a non-numeric mode and a missing mode are refused, while 2 and 3 load in
    // other tests. A line without "=", a non-numeric Port, a blank file and binary bytes count as
    // unreadable.
    const Case cases[] = {
        {"missing file", {}, InstallFileMissing, "does not exist"},
        {"mode 0", "[Installation]\nInstallMode=0\n", InstallModeInvalid, "InstallMode"},
        {"mode 6", "[Installation]\nInstallMode=6\n", InstallModeInvalid, "InstallMode"},
        {"mode text", "[Installation]\nInstallMode=tres\n", InstallModeInvalid, "tres"},
        {"no mode", "[Installation]\nGUID=x\n", InstallModeInvalid, "InstallMode"},
        {"broken line", "[Installation]\nInstallMode 3\n", InstallFileUnreadable, "key=value"},
        {"bad port", "[Installation]\nInstallMode=3\n[Database]\nPort=abc\n", InstallFileUnreadable,
         "Port"},
        {"blank file", "\n \n", InstallFileUnreadable, "not an installation file"},
        {"binary file", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), InstallFileUnreadable,
         "not an installation file"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        // An empty content makes a path to a file that is never written, which gives the
        // missing-file case.
        const QString path = c.content.isEmpty() ? dir.filePath(QStringLiteral("none.ini"))
                                                 : testenv::writeInstallText(dir, c.content);
        const Loaded l = load(path);
        EXPECT_EQ(l.err.ErrNum, c.errNum) << c.name;
        EXPECT_TRUE(l.err.ErrDesc.contains(QLatin1String(c.descriptionHas))) << c.name << ": "
                                                                             << qPrintable(l.err.ErrDesc);
        // Every refusal must leave InstallMode at 0, so a failed load cannot pass as a valid
        // installation.
        EXPECT_EQ(l.sys.InstallMode, 0) << c.name;
    }
}

TEST(LoadSysInfo, AccentedTextsKeepTheirLettersInEitherEncoding)
{
    // A file written by a Windows editor in its Latin-1 code page is not
    // UTF-8; its letters must not turn into replacement characters.
    const QString regCia = QStringLiteral("Compañía Ñandú S.A.");
    const QByteArray body = "[Installation]\nInstallMode=3\nRegCia=";
    struct Case
    {
        const char *name;
        QByteArray content;
    };
    // The Latin-1 bytes for ñ, í and ú are not valid UTF-8, so the loader must detect that case
    // and decode it as Latin-1. A leading byte-order mark must not end up inside the text.
    const Case cases[] = {
        {"UTF-8", body + regCia.toUtf8() + '\n'},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + body + regCia.toUtf8() + '\n'},
        {"Latin-1", body + regCia.toLatin1() + '\n'},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const Loaded l = load(testenv::writeInstallText(dir, c.content));
        EXPECT_EQ(l.err.ErrNum, 0) << c.name;
        EXPECT_EQ(l.sys.RegCia, regCia) << c.name;
    }
}

TEST(LoadSysInfo, TimeOutsAreWholeSecondsATimerCanHold)
{
    struct Case
    {
        const char *value; // nullptr: no key
        int seconds; // 0: refused
    };
    // A time-out must be a whole number of seconds whose value in milliseconds fits a signed
    // 32-bit int. 2147483 gives 2147483000 ms, which fits; 2147484 gives 2147484000, which is over
    // 2147483647 and is refused. Surrounding blanks are trimmed. Zero, negative numbers, units,
    // fractions and empty values are refused, and a missing key means 30.
    const Case cases[] = {
        {nullptr, 30},  {"1", 1},           {" 45 ", 45}, {"2147483", 2147483},
        {"2147484", 0}, {"99999999999", 0}, {"0", 0},     {"-5", 0},
        {"abc", 0},     {"30s", 0},         {"2.5", 0},   {"", 0},
    };
    // Each value is tried in one section at a time; the other section's time-out must stay at its
    // default of 30.
    for (const char *section : {"Service", "Database"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(section) + " " + (c.value ? c.value : "(none)"));
            QByteArray content = "[Installation]\nInstallMode=3\n";
            if (c.value)
                content += "[" + QByteArray(section) + "]\nTimeoutSeconds=" + c.value + "\n";
            QTemporaryDir dir;
            const Loaded l = load(testenv::writeInstallText(dir, content));
            if (c.seconds == 0) {
                EXPECT_EQ(l.err.ErrNum, InstallFileUnreadable);
                // The description must name both the section and the key, so the user can find the
                // bad line.
                EXPECT_TRUE(l.err.ErrDesc.contains(
                    QStringLiteral("[%1] TimeoutSeconds").arg(QLatin1String(section))))
                    << qPrintable(l.err.ErrDesc);
                EXPECT_EQ(l.sys.InstallMode, 0);
                continue;
            }
            EXPECT_EQ(l.err.ErrNum, 0) << qPrintable(l.err.ErrDesc);
            const bool service = QByteArray(section) == "Service";
            EXPECT_EQ(l.sys.install.timeoutSeconds, service ? c.seconds : 30);
            EXPECT_EQ(l.sys.install.dbTimeoutSeconds, service ? 30 : c.seconds);
        }
    }
}

TEST(LoadSysInfo, UpdateDownloadLimitsAreWholeNumbersInTheirRange)
{
    struct Case
    {
        const char *key;
        const char *value; // nullptr: no key
        int expected; // 0: refused
        // A pointer to a member lets one loop check a different InstallationData field for each
        // case.
        int InstallationData::*field;
    };
    // With no key, the defaults are 64, 256, 256, 64 and 60. The MiB limits accept up to 1048576,
    // so 1048577 is refused. TransferSeconds has the same 2147483 ceiling as the time-outs. Zero,
    // -1, suffixes and empty values are refused.
    const Case cases[] = {
        {"MaxPatchFileMiB", nullptr, 64, &InstallationData::maxPatchFileMiB},
        {"MaxModuleMiB", nullptr, 256, &InstallationData::maxModuleMiB},
        {"MaxSystemFileMiB", nullptr, 256, &InstallationData::maxSystemFileMiB},
        {"SlowRateKiB", nullptr, 64, &InstallationData::slowRateKiB},
        {"TransferSeconds", nullptr, 60, &InstallationData::transferSeconds},
        {"MaxPatchFileMiB", "8", 8, &InstallationData::maxPatchFileMiB},
        {"MaxModuleMiB", " 1024 ", 1024, &InstallationData::maxModuleMiB},
        {"MaxSystemFileMiB", "1048576", 1048576, &InstallationData::maxSystemFileMiB},
        {"SlowRateKiB", "16", 16, &InstallationData::slowRateKiB},
        {"TransferSeconds", "2147483", 2147483, &InstallationData::transferSeconds},
        {"MaxModuleMiB", "1048577", 0, &InstallationData::maxModuleMiB},
        {"MaxSystemFileMiB", "0", 0, &InstallationData::maxSystemFileMiB},
        {"MaxPatchFileMiB", "-1", 0, &InstallationData::maxPatchFileMiB},
        {"SlowRateKiB", "64k", 0, &InstallationData::slowRateKiB},
        {"TransferSeconds", "2147484", 0, &InstallationData::transferSeconds},
        {"TransferSeconds", "", 0, &InstallationData::transferSeconds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + (c.value ? c.value : "(none)"));
        QByteArray content = "[Installation]\nInstallMode=3\n";
        if (c.value)
            content += "[Update]\n" + QByteArray(c.key) + "=" + c.value + "\n";
        QTemporaryDir dir;
        const Loaded l = load(testenv::writeInstallText(dir, content));
        if (c.expected == 0) {
            EXPECT_EQ(l.err.ErrNum, InstallFileUnreadable);
            EXPECT_TRUE(l.err.ErrDesc.contains(QStringLiteral("[Update] ") + QLatin1String(c.key)))
                << qPrintable(l.err.ErrDesc);
            EXPECT_EQ(l.sys.InstallMode, 0);
            continue;
        }
        EXPECT_EQ(l.err.ErrNum, 0) << qPrintable(l.err.ErrDesc);
        EXPECT_EQ(l.sys.install.*c.field, c.expected);
    }
}

TEST(LoadSysInfo, TheWebServiceAnswerCapAndCaFile)
{
    struct Case
    {
        const char *lines; // of the [Service] section
        int answerMB; // 0: refused
        QString caFile; // relative: from the installation file's folder
    };
    // MaxAnswerMB defaults to 16 and accepts 1 to 1024. A relative CaFile is made absolute against
    // the installation file's folder and cleaned, so "certs/../ca.pem" becomes ca.pem in that
    // folder. An absolute path is kept as given.
    const Case cases[] = {
        {"", 16, {}},
        {"MaxAnswerMB=1\n", 1, {}},
        {"MaxAnswerMB= 1024 \n", 1024, {}},
        {"MaxAnswerMB=0\n", 0, {}},
        {"MaxAnswerMB=1025\n", 0, {}},
        {"MaxAnswerMB=16MB\n", 0, {}},
        {"MaxAnswerMB=\n", 0, {}},
        {"CaFile=site-ca.pem\n", 16, QStringLiteral("site-ca.pem")},
        {"CaFile=certs/../ca.pem\n", 16, QStringLiteral("ca.pem")},
        {"CaFile=/etc/talmeno/ca.pem\n", 16, QStringLiteral("/etc/talmeno/ca.pem")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        QTemporaryDir dir;
        const Loaded l = load(testenv::writeInstallText(
            dir, QByteArray("[Installation]\nInstallMode=3\n[Service]\n") + c.lines));
        if (c.answerMB == 0) {
            EXPECT_EQ(l.err.ErrNum, InstallFileUnreadable);
            EXPECT_TRUE(l.err.ErrDesc.contains(u"[Service] MaxAnswerMB")) << qPrintable(l.err.ErrDesc);
            continue;
        }
        EXPECT_EQ(l.err.ErrNum, 0) << qPrintable(l.err.ErrDesc);
        EXPECT_EQ(l.sys.install.serviceMaxAnswerMB, c.answerMB);
        // The expected path is computed from the temporary folder, because that folder differs on
        // every run.
        EXPECT_EQ(l.sys.install.serviceCaFile,
                  c.caFile.isEmpty() || c.caFile.startsWith(u'/')
                      ? c.caFile
                      : QDir(dir.path()).absoluteFilePath(c.caFile));
    }
}

TEST(LoadSysInfo, RelativeAppPathIsTheFolderBesideTheInstallationFile)
{
    QTemporaryDir dir;
    const QString base = QDir(dir.path()).absolutePath();
    struct Case
    {
        const char *appPath;
        QString expected;
    } cases[] = {
        {"modules", base + QStringLiteral("/modules/")},
        {"Talmeno app/bin", base + QStringLiteral("/Talmeno app/bin/")},
        {".", base + u'/'},
        {"../shared", QDir::cleanPath(base + QStringLiteral("/../shared")) + u'/'},
        {"/opt/talmeno", QStringLiteral("/opt/talmeno/")},
    };
    // The program's working folder is not the installation file's.
    const QString before = QDir::currentPath();
    // Moving the working folder to the root makes a resolution against the working folder give a
    // different path, so it cannot pass by chance.
    ASSERT_TRUE(QDir::setCurrent(QDir::rootPath()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.appPath);
        const Loaded l = load(testenv::writeInstallText(
            dir, QByteArray("[Installation]\nInstallMode=3\nAppPath=") + c.appPath + "\n"));
        EXPECT_EQ(l.err.ErrNum, 0);
        EXPECT_EQ(l.sys.AppPath, QDir::toNativeSeparators(c.expected));
    }
    // Restores the working folder for the tests that follow.
    QDir::setCurrent(before);
}

// Loads the ini block from the documentation exactly as written, so the documented sample cannot
// drift away from what the loader accepts.
TEST(LoadSysInfo, TheDocumentedSampleLoadsAsItStands)
{
    QFile readme(testenv::sourceDir() + QStringLiteral("/docs/configuration.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    // The ini block of the section on installation data.
    const qsizetype section = text.indexOf(QStringLiteral("\n## Installation data"));
    ASSERT_GE(section, 0);
    const qsizetype open = text.indexOf(QStringLiteral("```ini\n"), section);
    ASSERT_GT(open, section);
    const qsizetype close = text.indexOf(QStringLiteral("\n```"), open);
    ASSERT_GT(close, open);
    // Adding 7 skips the opening fence "```ini\n", which is seven characters, and the block ends
    // just before the closing fence.
    const QString sample = text.mid(open + 7, close - open - 7);

    QTemporaryDir dir;
    const QString path = testenv::writeInstallText(dir, sample.toUtf8());
    const Loaded l = load(path);
    EXPECT_EQ(l.err.ErrNum, 0) << qPrintable(l.err.ErrDesc);
    EXPECT_EQ(l.sys.InstallMode, 3);
    EXPECT_EQ(l.sys.LangCode, QStringLiteral("ES"));
    EXPECT_EQ(l.sys.GUID.size(), 35);
    EXPECT_EQ(l.sys.DbTip2, QStringLiteral("3306"));
    EXPECT_EQ(l.sys.install.timeoutSeconds, 30);
    // The public key loaded from the sample must equal the built-in update key.
    EXPECT_EQ(l.sys.install.publicKey, builtInUpdateKey());
    // Every secret in the encoded form, and no value carrying a comment.
    for (const QString &encoded : {l.sys.install.dbPasswordEncoded, l.sys.install.ftpUserEncoded,
                                   l.sys.install.ftpPasswordEncoded}) {
        // DecodeText's ok flag shows whether each secret in the sample is in valid encoded form.
        bool ok = false;
        DecodeText(encoded, &ok);
        EXPECT_TRUE(ok) << qPrintable(encoded);
    }
    InstallFile file;
    QString error;
    // The file is read a second time through InstallFile to list values that end in a comment;
    // each one fails the test, naming its line and key.
    ASSERT_TRUE(file.read(path, &error)) << qPrintable(error);
    for (const InstallFile::CommentedValue &v : file.commentedValues())
        ADD_FAILURE() << "line " << v.line << ": " << qPrintable(v.key) << " ends in a comment";
}
