#pragma once

#include "base/signature.h"
#include "base/textcodec.h"
#include "core/session.h"
#include "tests/support/testdb.h"
#include "tests/update/patchtestutil.h"
#include "tests/update/updatetestutil.h"
#include "update/updatesource.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace updatetest {

// The session of ADMIN in company 01, taking updates from the harness's FTP
// server checked with publicKey, and source pointing at appDir (made here).
inline void signInForFtpUpdates(const QString &publicKey, const QString &appDir,
                                const QString &runningProgram, UpdateSource *source)
{
    SysInfo.userid = QStringLiteral("ADMIN");
    SysInfo.usrnom = QStringLiteral("Administrador");
    SysInfo.codcia = QStringLiteral("01");
    SysInfo.install.ftpUserEncoded = EncodeText(patchtest::ftpUser());
    SysInfo.install.ftpPasswordEncoded = EncodeText(patchtest::ftpPassword());
    SysInfo.install.publicKey = publicKey;
    AppParams.ftpup = patchtest::ftpServer();
    ASSERT_TRUE(QDir().mkpath(appDir));
    source->viaFtp = true;
    source->appPath = appDir + u'/';
    source->ftpServer = patchtest::ftpServer();
    source->install = SysInfo.install;
    source->runningProgram = runningProgram;
    source->userid = SysInfo.userid;
}

// A test of the self-update or the module update: its own database (for the
// audit rows and messages), an application folder and a shared folder whose
// names hold blanks, the harness's FTP server with an empty "v7/", and an
// update source pointing at all of them.
class UpdateFixture : public ::testing::Test
{
protected:
    explicit UpdateFixture(const QString &label)
        : db(label)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        ASSERT_FALSE(patchtest::ftpRoot().isEmpty()) << "no FTP server";
        ASSERT_TRUE(dir.isValid());
        patchtest::clearFtpFolder();
        db.openSessionConnections();
        SysInfo.IPOrig = QStringLiteral("127.0.0.1");
        SysInfo.WinUser = QStringLiteral("marta");
        SysInfo.Computer = QStringLiteral("caja1");
        SysInfo.userid = QStringLiteral("MORTE");
        SysInfo.codcia = QStringLiteral("01");
        ASSERT_TRUE(QDir().mkpath(app()));
        ASSERT_TRUE(QDir().mkpath(shared()));
        source.appPath = app() + u'/';
        source.sharedFolder = shared() + u'/';
        source.ftpServer = patchtest::ftpServer();
        source.install.ftpUserEncoded = EncodeText(patchtest::ftpUser());
        source.install.ftpPasswordEncoded = EncodeText(patchtest::ftpPassword());
        // A site without a key installs nothing: the test's own key, as an
        // administrator's talbase keygen makes one.
        ASSERT_FALSE(key.secretKey.isEmpty());
        source.install.publicKey = QString::fromLatin1(key.publicKey.toBase64());
        source.userid = SysInfo.userid;
    }
    void TearDown() override { closeSessionConnections(); }

    QString app() const { return dir.filePath(QStringLiteral("Talmeno app")); }
    QString shared() const { return dir.filePath(QStringLiteral("shared v7")); }
    QString inApp(const QString &name) const { return app() + u'/' + name; }
    QString inShared(const QString &name) const { return shared() + u'/' + name; }

    // Puts "v7/" + name on the server with its signature beside it, by
    // secretKey or else the test's own key.
    void publishFile(const QString &name, const QByteArray &data,
                     const QByteArray &secretKey = {}) const
    {
        ASSERT_TRUE(patchtest::putFtpFile(QStringLiteral("v7/") + name, data));
        ASSERT_TRUE(patchtest::putFtpFile(
            QStringLiteral("v7/") + name + QStringLiteral(".sig"),
            signatureLine(data, secretKey.isEmpty() ? key.secretKey : secretKey)));
    }
    // Puts name into the shared folder with its signature by the test's key.
    void shareFile(const QString &name, const QByteArray &data) const
    {
        ASSERT_TRUE(writeFile(inShared(name), data));
        signFile(inShared(name));
    }
    // Writes path + ".sig" for the bytes at path, by the test's key.
    void signFile(const QString &path) const
    {
        ASSERT_TRUE(
            writeFile(path + QStringLiteral(".sig"), signatureLine(readFile(path), key.secretKey)));
    }

    QTemporaryDir dir;
    TestDatabase db;
    updatesig::KeyPair key = updatesig::generateKeyPair();
    UpdateSource source;
};

} // namespace updatetest
