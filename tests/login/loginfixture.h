#pragma once

#include "base/connections.h"
#include "core/session.h"
#include "tests/support/sessionfixture.h"
#include "tests/support/soappeer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QTemporaryDir>

// A signed-out session on a demo database of its own, per-user settings in a
// temporary folder, and the web service at a channel of the SOAP peer.
class LoginFixture : public SessionFixture
{
protected:
    LoginFixture()
        : SessionFixture(QStringLiteral("login"))
    {
    }

    void SetUp() override
    {
        SessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(settingsDir.isValid());
        ASSERT_NE(soapPeerPort(), 0) << "the SoapPeer fixture is not running";
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        SysInfo.GUID = QStringLiteral("8F2C6A1E-4B7D-4C93-9E05-1A6D3B7F20C");
        SysInfo.RegCia = QStringLiteral("Comercial Andina S.A.");
        SysInfo.RegUsr = QStringLiteral("Marta Ortega");
        testsession::useWorkstation(QStringLiteral("jperez"), QStringLiteral("CAJA01"),
                                    QStringLiteral("192.168.1.20"));
        AppParams.AppVer = QStringLiteral("7.6.5");
        AppParams.database = QStringLiteral("7.01.05");
        static int counter = 0;
        channel =
            QStringLiteral("login-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        useEndpoint(soapPeerEndpoint(channel, 5));
    }

    static void useEndpoint(const SoapEndpoint &endpoint)
    {
        SysInfo.install.serviceUrl = endpoint.serviceUrl;
        SysInfo.install.serviceNamespace = endpoint.serviceNamespace;
        SysInfo.install.actionPrefix = endpoint.actionPrefix;
        SysInfo.install.timeoutSeconds = endpoint.timeoutSeconds;
    }

    QStringList auditTexts() const { return db.auditTexts(); }

    // Where the per-user settings of "Talmeno" land, and a value from it.
    QString settingsFile() const
    {
        return settingsDir.filePath(QStringLiteral("Talmeno/Talmeno.ini"));
    }
    QString storedSetting(const QString &key) const
    {
        QSettings file(settingsFile(), QSettings::IniFormat);
        return file.value(QStringLiteral("Current/") + key).toString();
    }
    void storeLastUser(const QString &userid) const
    {
        QSettings file(settingsFile(), QSettings::IniFormat);
        file.setValue(QStringLiteral("Current/LastUser"), userid);
    }

    // The error reports that reached the web service on this test's channel.
    QList<QJsonObject> errorReports(int atLeast = 1) const
    {
        return waitForSoapRequests(QStringLiteral("talerror"), atLeast, 5000, channel);
    }

    QTemporaryDir settingsDir;
    QString channel;
};
