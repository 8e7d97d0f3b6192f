// `talbase check` as an administrator runs it, against files of every kind.
#include "base/textcodec.h"
#include "tests/support/namedpipe.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"
#include "tests/support/tlsserver.h"
#include "tests/support/tlsfront.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>
#include <map>

namespace {

// The outcome of one `talbase check` run.
struct Checked
{
    // False when the run was killed after the time-out.
    bool finished = false;
    // Stays -1 only if runCheck never sets it. After a kill it holds whatever QProcess reports.
    int exitCode = -1;
    // stdout and stderr together, in the order they were written.
    QString output;
};

// Runs `talbase check` on the installation file at path.
Checked runCheck(const QString &path)
{
    // A copy of the test's own environment, with only TALMENO_INSTALL replaced, so each run sees
    // the file given and nothing else changes.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALMENO_INSTALL"), path);
    process.setProcessEnvironment(env);
    // Merged channels let one readAll collect both warnings and errors, so every text search
    // covers both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TALBASE_PATH), {QStringLiteral("check")});
    Checked result;
    // A check that hangs on its input fails here rather than holding the run.
    result.finished = process.waitForFinished(60000);
    if (!result.finished) {
        // Waiting again after the kill reaps the process before QProcess is destroyed, and lets
        // its remaining output be read below.
        process.kill();
        process.waitForFinished();
    }
    result.output = QString::fromUtf8(process.readAll());
    result.exitCode = process.exitCode();
    return result;
}

// Each test gets a database with the schema only and a temporary folder for the installation file.
// SetUp stops the test if either is missing, so no case runs against nothing.
class TalbaseCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        ASSERT_TRUE(dir.isValid());
    }

    // An installation file for the test database, with overrides
    // ("Section/Key" -> value; an empty value removes the key).
    QString installFile(const std::map<QString, QString> &overrides = {}) const
    {
        // These defaults make a file that passes, as AGoodFileOpensTheDatabaseAndWarnsOfAShortGuid
        // shows. They are a 35-character GUID, FTP credentials passed through EncodeText, a plain
        // http service URL and a 32-byte key in Base64, the length APublicKeyThatIsNoneFails
        // accepts.
        std::map<QString, QString> values = {
            {QStringLiteral("Installation/GUID"), QString(35, u'7')},
            {QStringLiteral("Update/FtpUser"), EncodeText(QStringLiteral("ftp"))},
            {QStringLiteral("Update/FtpPassword"), EncodeText(QStringLiteral("secreto"))},
            {QStringLiteral("Service/Url"), QStringLiteral("http://127.0.0.1:1")},
            {QStringLiteral("Update/PublicKey"),
             QString::fromLatin1(QByteArray(32, 'k').toBase64())},
        };
        // An override replaces a default or adds a key. A case can therefore change one setting
        // and keep the rest valid.
        for (const auto &[key, value] : overrides)
            values[key] = value;
        return db.writeInstallFile(dir.path(), values);
    }

    // SchemaOnly: the check only has to open the database, not read any rows.
    TestDatabase db {QStringLiteral("checkinstall"), TestDatabase::SchemaOnly};
    QTemporaryDir dir;
};

} // namespace

TEST_F(TalbaseCheck, SaysWhatIsWrongWithTheFile)
{
    // A minimal valid start (mode, GUID, database name and user). Some cases append one bad
    // section to it, so that section is the only fault.
    const QByteArray sample = "[Installation]\nInstallMode=3\nGUID=" + QByteArray(35, '7')
        + "\n[Database]\nName=x\nUser=y\n";
    struct Case
    {
        const char *name;
        std::function<QString()> makeFile;
        QStringList says;
        QStringList never;
    };
    // Every case but "no file" lists this under never. The hint must show only when the path does
    // not exist.
    const QString hint = QStringLiteral("Set TALMENO_INSTALL");
    // The cases with an incomplete [Database] section expect this text to be absent. The check
    // must not try to connect with settings it already found missing.
    const QString connecting = QStringLiteral("cannot be opened");
    const Case cases[] = {
        {"no file",
         [&] { return dir.filePath(QStringLiteral("none.ini")); },
         {"does not exist", hint},
         {}},
        {"empty file",
         [&] { return testenv::writeInstallText(dir, ""); },
         {"not an installation file", "empty"},
         {hint}},
        {"blank lines only",
         [&] { return testenv::writeInstallText(dir, "\n  \n\t\n"); },
         {"not an installation file"},
         {hint}},
        {"comments only",
         [&] { return testenv::writeInstallText(dir, "; talbase.ini\n# nothing yet\n"); },
         {"not an installation file"},
         {hint}},
        {"binary file",
         [&] {
             // A few bytes that are not text must be reported as binary, not as a file with bad
             // lines.
             return testenv::writeInstallText(dir, QByteArray::fromHex("7f454c46020101000000"));
         },
         {"not an installation file", "binary"},
         {hint}},
        {"binary data after a good start",
         [&] { return testenv::writeInstallText(dir, sample + QByteArray("\0\x01\x02", 3)); },
         {"not an installation file"},
         {hint}},
        {"a folder", [&] { return dir.path(); }, {"not a regular file"}, {hint}},
        {"a named pipe nobody writes to",
         [&] {
             // Nobody writes to this pipe, so opening it to read would block. The check must
             // refuse it by type, and the 60-second limit in runCheck keeps a hang from holding
             // the run.
             const QString fifo = dir.filePath(QStringLiteral("pipe.ini"));
             // 0600: only the test's user can open the pipe.
             EXPECT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             return fifo;
         },
         {"not a regular file"},
         {hint}},
        {"a device", [] { return QStringLiteral("/dev/null"); }, {"not a regular file"}, {hint}},
        {"no database section",
         [&] { return testenv::writeInstallText(dir, "[Installation]\nInstallMode=3\n"); },
         {"[Database] section is missing"},
         {connecting, "@127.0.0.1", hint}},
        {"no database name or user",
         [&] {
             // Host is set but Name, User and Port are not. All three must be reported in one run,
             // Port with the 3306 it falls back to, and no connection attempted.
             return testenv::writeInstallText(
                 dir, "[Installation]\nInstallMode=3\n[Database]\nHost=127.0.0.1\n");
         },
         {"[Database] Name is missing", "[Database] User is missing",
          "[Database] Port is missing: 3306 is used"},
         {connecting, hint}},
        {"comments after the values",
         [&] {
             // A ';' after a value is reported with its line number. InstallMode then fails as a
             // number because the comment is read as part of the value. A ';' inside the quoted
             // Signature is not flagged.
             return testenv::writeInstallText(
                 dir,
                 "[Installation]\nInstallMode=3   ; 1-5: update source\n"
                 "[Update]\nPublicKey=      ; Base64 key\n"
                 "[Mail]\nSignature=\"Saludos ; el equipo\"\n");
         },
         {"line 2: [Installation] InstallMode ends in a comment",
          "line 4: [Update] PublicKey ends in a comment", "InstallMode must be a number"},
         {"Signature", hint}},
        {"time-out out of range",
         [&] {
             // One past the largest value the message names, to test the upper bound exactly.
             return testenv::writeInstallText(dir, sample + "[Service]\nTimeoutSeconds=2147484\n");
         },
         {"[Service] TimeoutSeconds must be a number of seconds from 1 to 2147483"},
         {hint}},
        {"download cap that is no number",
         [&] { return testenv::writeInstallText(dir, sample + "[Update]\nMaxModuleMiB=256M\n"); },
         {"[Update] MaxModuleMiB must be a number of MiB from 1 to 1048576, not \"256M\""},
         {hint}},
    };
    // The cases share dir, so the files left by one case are removed before the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // makeFile runs here, so each case's file (or pipe) is made just before its own run.
        const Checked checked = runCheck(c.makeFile());
        EXPECT_TRUE(checked.finished) << "talbase check did not end";
        // Every case here describes a broken or unusable file, so each one must exit with 1,
        // warnings or not.
        EXPECT_EQ(checked.exitCode, 1);
        for (const QString &text : c.says)
            EXPECT_TRUE(checked.output.contains(text)) << qPrintable(text) << " not in:\n"
                                                       << qPrintable(checked.output);
        for (const QString &text : c.never)
            EXPECT_FALSE(checked.output.contains(text)) << qPrintable(text) << " in:\n"
                                                        << qPrintable(checked.output);
        // Removes the two names a case may leave behind. Without this, mkfifo would fail on the
        // name left by an earlier run, and a later case could see an old file.
        QFile::remove(dir.filePath(QStringLiteral("talbase.ini")));
        QFile::remove(dir.filePath(QStringLiteral("pipe.ini")));
    }
}

// A GUID of exactly 35 characters passes quietly. Both 14 and 36 warn with their real length, yet
// the run still exits 0 and opens the database.
TEST_F(TalbaseCheck, AGoodFileOpensTheDatabaseAndWarnsOfAShortGuid)
{
    struct Case
    {
        const char *name;
        QString guid;
        bool guidWarning;
    } cases[] = {
        {"35 characters", QStringLiteral("8F2C6A1E-4B7D-4C93-9E05-1A6D3B7F20C"), false},
        {"short", QStringLiteral("GUID-TEST-0001"), true},
        {"36 characters", QStringLiteral("8F2C6A1E-4B7D-4C93-9E05-1A6D3B7F20C1"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked =
            runCheck(installFile({{QStringLiteral("Installation/GUID"), c.guid}}));
        ASSERT_TRUE(checked.finished);
        EXPECT_EQ(checked.exitCode, 0) << qPrintable(checked.output);
        // "is open" shows the check reached the test database with the file's settings.
        EXPECT_TRUE(checked.output.contains(QStringLiteral("is open")))
            << qPrintable(checked.output);
        EXPECT_EQ(checked.output.contains(
                      QStringLiteral("GUID is %1 characters long, not 35").arg(c.guid.size())),
                  c.guidWarning)
            << qPrintable(checked.output);
        // A good file must bring neither the missing-file hint nor a comment warning.
        EXPECT_FALSE(checked.output.contains(QStringLiteral("Set TALMENO_INSTALL")));
        EXPECT_FALSE(checked.output.contains(QStringLiteral("ends in a comment")));
    }
}

// An empty key removes PublicKey from the file. 32 bytes in Base64 pass, while 64 bytes or text
// that is not Base64 fail.
TEST_F(TalbaseCheck, APublicKeyThatIsNoneFails)
{
    // With a key that is not one, every signed update would be refused;
    // with no key at all (this build carries none), no update is installed.
    struct Case
    {
        const char *name;
        QString key;
        const char *fail; // the FAIL line's start; none: no FAIL
    } cases[] = {
        {"none, and none built in", QString(), "FAIL  no update-signing key"},
        {"32 bytes", QString::fromLatin1(QByteArray(32, 'k').toBase64()), nullptr},
        {"the secret key", QString::fromLatin1(QByteArray(64, 's').toBase64()),
         "FAIL  [Update] PublicKey"},
        {"not Base64", QStringLiteral("clave-publica"), "FAIL  [Update] PublicKey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked =
            runCheck(installFile({{QStringLiteral("Update/PublicKey"), c.key}}));
        ASSERT_TRUE(checked.finished);
        // A FAIL line decides the exit code; when there is none, the run exits 0.
        EXPECT_EQ(checked.exitCode, c.fail ? 1 : 0) << qPrintable(checked.output);
        // Exactly one FAIL: the key is the only thing wrong, since installFile keeps every other
        // default valid.
        EXPECT_EQ(checked.output.count(QStringLiteral("FAIL")), c.fail ? 1 : 0)
            << qPrintable(checked.output);
        if (c.fail)
            EXPECT_TRUE(checked.output.contains(QLatin1String(c.fail)))
                << qPrintable(checked.output);
        // The database is still opened after a key failure, so the check goes on past a FAIL and
        // reports everything.
        EXPECT_TRUE(checked.output.contains(QStringLiteral("is open")))
            << qPrintable(checked.output);
    }
}

TEST_F(TalbaseCheck, TheSecureMailKeysAreCheckedByName)
{
    // A test CA made now, beside the installation file.
    ASSERT_TRUE(makeTestCertificates(dir.filePath(QStringLiteral("certs"))));
    const QString ca = dir.filePath(QStringLiteral("certs/ca.pem"));
    // A file of plain text, to be refused as a CA file.
    QFile notPem(dir.filePath(QStringLiteral("notpem.txt")));
    ASSERT_TRUE(notPem.open(QIODevice::WriteOnly));
    notPem.write("not a certificate\n");
    notPem.close();

    const QString user = QStringLiteral("aviso@empresa.test");
    // The stored form of the password. A clear one is expected to fail the "password in clear"
    // case.
    const QString password = EncodeText(QStringLiteral("secreto"));
    struct Case
    {
        const char *name;
        std::map<QString, QString> mail; // Security, User, Password, CaFile
        const char *line; // the FAIL or WARN line's start; none: no [Mail] line
        int exitCode;
    };
    // "TLS" and "starttls" both pass, so Security is read without regard to case. "certs/ca.pem"
    // is a relative name resolved beside the installation file. Warnings for a login or CA without
    // TLS keep exit code 0.
    const Case cases[] = {
        {"nothing set: as ever", {}, nullptr, 0},
        {"starttls with a login and a CA",
         {{"Security", "starttls"}, {"User", user}, {"Password", password}, {"CaFile", ca}},
         nullptr, 0},
        {"tls, CA beside the file", {{"Security", "TLS"}, {"CaFile", "certs/ca.pem"}}, nullptr, 0},
        {"unknown security", {{"Security", "ssl"}}, "FAIL  [Mail] Security", 1},
        {"CA file missing", {{"Security", "tls"}, {"CaFile", "certs/none.pem"}},
         "FAIL  [Mail] CaFile", 1},
        {"CA file not PEM", {{"Security", "tls"}, {"CaFile", notPem.fileName()}},
         "FAIL  [Mail] CaFile", 1},
        {"CA file a folder", {{"Security", "tls"}, {"CaFile", dir.path()}}, "FAIL  [Mail] CaFile",
         1},
        {"password in clear",
         {{"Security", "starttls"}, {"User", user}, {"Password", "secreto"}},
         "FAIL  [Mail] Password", 1},
        {"a user without TLS", {{"User", user}, {"Password", password}}, "WARN  [Mail] User", 0},
        {"a CA without TLS", {{"Security", "none"}, {"CaFile", ca}}, "WARN  [Mail] CaFile", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<QString, QString> overrides;
        // Each case's keys go into the [Mail] section.
        for (const auto &[key, value] : c.mail)
            overrides[QStringLiteral("Mail/") + key] = value;
        const Checked checked = runCheck(installFile(overrides));
        ASSERT_TRUE(checked.finished);
        EXPECT_EQ(checked.exitCode, c.exitCode) << qPrintable(checked.output);
        // With no expected line, no "[Mail]" text may appear at all, not even an ok line.
        if (c.line)
            EXPECT_TRUE(checked.output.contains(QString::fromLatin1(c.line)))
                << qPrintable(checked.output);
        else
            EXPECT_FALSE(checked.output.contains(QStringLiteral("[Mail]")))
                << qPrintable(checked.output);
        // Neither the clear password nor its decoded form may be printed, even when the password
        // is the cause of the failure.
        EXPECT_FALSE(checked.output.contains(QStringLiteral("secreto")))
            << qPrintable(checked.output);
    }
}

TEST_F(TalbaseCheck, TlsFilesMustServeAndUnusedTlsKeysAreNamed)
{
    // The certificates sit in a folder other than the installation file's, so absolute paths and
    // names resolved beside the file can be told apart.
    QTemporaryDir certs;
    ASSERT_TRUE(makeTestCertificates(certs.path()));
    const auto cert = [&](const char *name) { return certs.filePath(QString::fromLatin1(name)); };
    // A relative name lies beside the installation file.
    ASSERT_TRUE(QFile::copy(cert("ca.pem"), dir.filePath(QStringLiteral("site-ca.pem"))));
    // Text that holds no PEM block, to be refused as a CA.
    QFile text(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("a CA? no\n") > 0);
    text.close();
    // A named pipe holds whoever opens it until a writer comes.
    const NamedPipe namedPipe(dir.filePath(QStringLiteral("ca-pipe.pem")));
    ASSERT_TRUE(namedPipe.isMade());
    const QString pipe = namedPipe.path();
    const QString tlsCa = QStringLiteral("Database/TlsCa");
    const QString tlsCert = QStringLiteral("Database/TlsCert");
    const QString tlsKey = QStringLiteral("Database/TlsKey");
    const QString ftpTls = QStringLiteral("Update/FtpTls");
    const QString caFile = QStringLiteral("Update/CaFile");
    struct Case
    {
        const char *name;
        std::map<QString, QString> keys;
        int exitCode;
        QStringList says;
        QStringList never;
    };
    // Every FAIL prints the resolved path. When any file fails, the "require TLS" ok line is not
    // printed. "a CA against a server without TLS" prints the ok line, then fails to connect
    // because the test server does not offer SSL. A client certificate without a CA only warns and
    // still opens the database.
    const Case cases[] = {
        {"CA file missing",
         {{tlsCa, cert("absent.pem")}},
         1,
         {"FAIL  [Database] TlsCa " + cert("absent.pem") + " cannot be read"},
         {}},
        {"CA file not PEM",
         {{tlsCa, text.fileName()}},
         1,
         {"FAIL  [Database] TlsCa", "is not a PEM file"},
         {"ok    database connections require TLS"}},
        {"CA file a named pipe",
         {{tlsCa, pipe}},
         1,
         {"FAIL  [Database] TlsCa " + pipe + " is not a regular file", "cannot be opened"},
         {"ok    database connections require TLS"}},
        {"client certificate and key named pipes",
         {{tlsCa, cert("ca.pem")}, {tlsCert, pipe}, {tlsKey, pipe}},
         1,
         {"FAIL  [Database] TlsCert " + pipe + " is not a regular file",
          "FAIL  [Database] TlsKey " + pipe + " is not a regular file"},
         {"ok    database connections require TLS"}},
        {"a certificate where the key belongs",
         {{tlsCa, cert("ca.pem")}, {tlsCert, cert("client.pem")}, {tlsKey, cert("client.pem")}},
         1,
         {"FAIL  [Database] TlsKey", "private key"},
         {"FAIL  [Database] TlsCert", "FAIL  [Database] TlsCa"}},
        {"certificate without its key",
         {{tlsCa, cert("ca.pem")}, {tlsCert, cert("client.pem")}},
         1,
         {"FAIL  [Database] TlsCert is set without TlsKey"},
         {}},
        {"client certificate without a CA",
         {{tlsCert, cert("client.pem")}, {tlsKey, cert("client.key")}},
         0,
         {"WARN  [Database] TlsCert/TlsKey are set but TlsCa is not", "is open"},
         {"FAIL"}},
        {"a CA against a server without TLS",
         {{tlsCa, QStringLiteral("site-ca.pem")}},
         1,
         {"ok    database connections require TLS, the server checked against "
              + dir.filePath(QStringLiteral("site-ca.pem")),
          "cannot be opened", "SSL is required"},
         {"is open", "WARN  [Database]"}},
        {"FTP CA without FTPS",
         {{caFile, cert("ca.pem")}},
         0,
         {"WARN  [Update] CaFile is set but FtpTls is not 1"},
         {"FAIL", "require FTPS"}},
        {"FTPS not 0 or 1",
         {{ftpTls, QStringLiteral("yes")}},
         1,
         {"FAIL", "[Update] FtpTls must be 0 or 1, not \"yes\""},
         {"is open"}},
        {"FTPS with a missing CA",
         {{ftpTls, QStringLiteral("1")}, {caFile, cert("nothere.pem")}},
         1,
         {"FAIL  [Update] CaFile " + cert("nothere.pem") + " cannot be read"},
         {"ok    update transfers require FTPS"}},
        {"FTPS with a CA that is a named pipe",
         {{ftpTls, QStringLiteral("1")}, {caFile, pipe}},
         1,
         {"FAIL  [Update] CaFile " + pipe + " is not a regular file"},
         {"ok    update transfers require FTPS"}},
        {"FTPS with the system's CAs",
         {{ftpTls, QStringLiteral("1")}},
         0,
         {"ok    update transfers require FTPS, the server checked against the system's CAs"},
         {"FAIL", "WARN  [Update]"}},
        {"FTPS with a site CA",
         {{ftpTls, QStringLiteral("1")}, {caFile, cert("ca.pem")}},
         0,
         {"ok    update transfers require FTPS, the server checked against " + cert("ca.pem")},
         {"FAIL", "WARN  [Update]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked = runCheck(installFile(c.keys));
        ASSERT_TRUE(checked.finished);
        EXPECT_EQ(checked.exitCode, c.exitCode) << qPrintable(checked.output);
        for (const QString &line : c.says)
            EXPECT_TRUE(checked.output.contains(line)) << qPrintable(line) << " not in:\n"
                                                       << qPrintable(checked.output);
        for (const QString &line : c.never)
            EXPECT_FALSE(checked.output.contains(line)) << qPrintable(line) << " in:\n"
                                                        << qPrintable(checked.output);
    }
    // Checked once after all cases: no case, including those that name the pipe twice, may have
    // opened it, so each refusal came from the file's type alone.
    EXPECT_FALSE(namedPipe.wasOpened()) << "the check opened a named pipe";
}

TEST_F(TalbaseCheck, TheWebServiceSettingsAreChecked)
{
    // Empty means no test certificates are available, and the cases below need them.
    const QString certs = testCertificates();
    ASSERT_FALSE(certs.isEmpty());
    // A BEGIN line and Base64 text with no END line, so nothing in the file parses as a
    // certificate.
    const QString notPem = dir.filePath(QStringLiteral("notpem.crt"));
    {
        QFile file(notPem);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n");
    }
    // This copy makes "site-ca.pem" resolve beside the installation file in the first case.
    QFile::copy(certs + QStringLiteral("/ca.pem"), dir.filePath(QStringLiteral("site-ca.pem")));
    const QString https = QStringLiteral("https://ws.talmeno.test");
    struct Case
    {
        const char *name;
        QString url;
        QString caFile;
        QString maxAnswer;
        bool fails;
        QString says;
    };
    // The CaFile failures repeat the reasons SoapReadCaFile gives, with a relative name turned
    // into the full path beside the installation file. MaxAnswerMB must be from 1 to 1024, so 0,
    // 1025 and "16MB" all fail. An empty caFile or maxAnswer removes the key.
    const Case cases[] = {
        {"CA file beside the installation file", https, QStringLiteral("site-ca.pem"), {}, false,
         QStringLiteral("ok    [Service] CaFile holds 1 certificate")},
        {"CA file by its full path", https, certs + QStringLiteral("/ca.pem"), {}, false,
         QStringLiteral("ok    [Service] CaFile holds 1 certificate")},
        {"CA file missing", https, QStringLiteral("absent.pem"), {}, true,
         QStringLiteral("FAIL  [Service] CaFile: ") + dir.filePath(QStringLiteral("absent.pem"))
             + QStringLiteral(" does not exist")},
        {"CA file not PEM", https, notPem, {}, true, QStringLiteral("holds no PEM certificate")},
        {"CA file a folder", https, certs, {}, true, QStringLiteral("is not a regular file")},
        {"CA file with a plain URL", QStringLiteral("http://127.0.0.1:1"),
         QStringLiteral("site-ca.pem"), {}, false,
         QStringLiteral("WARN  [Service] CaFile is set, but [Service] Url is not https")},
        {"answer cap in range", https, {}, QStringLiteral("64"), false, QString()},
        {"answer cap zero", https, {}, QStringLiteral("0"), true,
         QStringLiteral("[Service] MaxAnswerMB must be a number of megabytes from 1 to 1024")},
        {"answer cap too high", https, {}, QStringLiteral("1025"), true,
         QStringLiteral("[Service] MaxAnswerMB must be")},
        {"answer cap not a number", https, {}, QStringLiteral("16MB"), true,
         QStringLiteral("[Service] MaxAnswerMB must be")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All three service keys are overridden in every case, so only one setting differs from a
        // valid file at a time.
        const Checked checked = runCheck(installFile({{QStringLiteral("Service/Url"), c.url},
                                                      {QStringLiteral("Service/CaFile"), c.caFile},
                                                      {QStringLiteral("Service/MaxAnswerMB"),
                                                       c.maxAnswer}}));
        ASSERT_TRUE(checked.finished);
        EXPECT_EQ(checked.exitCode, c.fails ? 1 : 0) << qPrintable(checked.output);
        // In "answer cap in range", says is empty, and every QString contains the empty string.
        // That case therefore checks only the exit code and the missing warning.
        EXPECT_TRUE(checked.output.contains(c.says)) << qPrintable(checked.output);
        // The CaFile warning must appear exactly when a CA file is named for a URL that is not
        // https, and never otherwise.
        EXPECT_EQ(checked.output.contains(QStringLiteral("WARN  [Service] CaFile")),
                  !c.caFile.isEmpty() && !c.url.startsWith(u"https"))
            << qPrintable(checked.output);
    }
}
