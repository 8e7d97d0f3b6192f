/*
 * Runs the talbase tool's keygen and sign commands in a child process and checks the files they
 * write against updatesig. The public key must be accepted, the secret key must be private and
 * must not be replaced, and a signature must be a single line that verifyFile accepts.
 */
#include "base/signature.h"
#include "tests/support/printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Merges stdout and stderr into output. Returns -1 when the tool does not start or finish within
// 30 seconds, otherwise its exit code.
int talbase(const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(TALBASE_TOOL), args);
    if (!p.waitForFinished(30000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

// An absent or unreadable file reads as empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(UpdateKeys, KeygenAndSignMakeWhatTheStepAccepts)
{
    QTemporaryDir dir;
    const QString keys = dir.filePath("keys");
    QString out;
    ASSERT_EQ(talbase({"keygen", keys}, &out), 0) << out.toStdString();
    // keygen writes update.key and update.pub into the given folder and also prints the public key
    // as "PublicKey=...".
    const QString secret = keys + "/update.key";
    const QString publicKey = QString::fromLatin1(readAll(keys + "/update.pub")).trimmed();
    EXPECT_TRUE(updatesig::isPublicKey(publicKey));
    EXPECT_TRUE(out.contains("PublicKey=" + publicKey)) << out.toStdString();
    // The secret key is its owner's alone.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &info), 0);
    // Only the owner may read or write the key: the permission bits must be exactly 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second keygen does not replace a key already in use.
    const QByteArray before = readAll(secret);
    EXPECT_NE(talbase({"keygen", keys}), 0);
    EXPECT_EQ(readAll(secret), before);

    // The content of the signed file does not matter to the check.
    const QString file = dir.filePath("P070106.qry");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("01 M update gblpar set valpar='x' where nompar='y';\r\n");
    }
    ASSERT_EQ(talbase({"sign", secret, file}, &out), 0) << out.toStdString();
    const QByteArray sig = readAll(file + ".sig");
    // The signature file is exactly one line, ending in a newline.
    EXPECT_TRUE(sig.endsWith('\n'));
    EXPECT_EQ(sig.count('\n'), 1);
    QString why;
    EXPECT_TRUE(updatesig::verifyFile(file, file + ".sig", publicKey, &why)) << why.toStdString();

    // Signing with the public key, or a file that is not there, fails.
    EXPECT_NE(talbase({"sign", keys + "/update.pub", file}), 0);
    EXPECT_NE(talbase({"sign", secret, dir.filePath("absent")}), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("absent.sig")));
}
