#pragma once

#include "core/session.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// The session records and installation file that tests of the signed-in
// program set up: one place for what every such test builds.
namespace testsession {

// Who and where the workstation is: the Windows user, the computer and its
// address.
inline void useWorkstation(const QString &winUser, const QString &computer, const QString &ip)
{
    SysInfo.WinUser = winUser;
    SysInfo.Computer = computer;
    SysInfo.IPOrig = ip;
}

// DbConn1..DbConn4 open on db, and user signed in to company.
inline void signIn(const TestDatabase &db, const QString &user, const QString &company)
{
    db.openSessionConnections();
    SysInfo.userid = user;
    SysInfo.codcia = company;
}

// Writes text as the installation file talbase.ini in dir and points
// TALMENO_INSTALL at it (unset it when done); its path.
inline QString useInstallFile(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = testenv::writeInstallText(dir, text);
    qputenv("TALMENO_INSTALL", QFile::encodeName(path));
    return path;
}

} // namespace testsession

// A session of a full installation (InstallMode 3) on a demo database of its
// own, its connections open; closed and reset after each test. Tests set the
// user, the workstation and the web service they need.
class SessionFixture : public ::testing::Test
{
protected:
    explicit SessionFixture(const QString &label)
        : db(label, TestDatabase::WithDemoData)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        db.openSessionConnections();
        SysInfo.InstallMode = 3;
    }
    void TearDown() override { closeSessionConnections(); }

    TestDatabase db;
};
