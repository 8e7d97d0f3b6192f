// The program itself: a report sent right before it ends still reaches the
// service, and a service that never answers does not hold the exit for long.
#include "base/loadsysinfo.h"
#include "tests/support/soappeer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

const QString kChannel = QStringLiteral("reportatexit");

class ReportAtExitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(soapPeerPort(), 0) << "the SoapPeer fixture is not running";
        ASSERT_TRUE(QFile::exists(program())) << program().toStdString();
        clearSoapRequests(kChannel);
    }

    static QString program() { return qEnvironmentVariable("TALMENO_APP"); }

    // Runs the program on an installation whose mode is wrong, so that
    // start-up reports and ends at once. Returns the exit code, -1 on a hang.
    int runWithService(const QString &url, qint64 *elapsedMs)
    {
        const QString ini = dir.filePath(QStringLiteral("talbase.ini"));
        QFile file(ini);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[Installation]\nInstallMode=0\n"
                                  "[Service]\nUrl=%1\nNamespace=%2\nActionPrefix=%3\n"
                                  "TimeoutSeconds=30\n")
                       .arg(url, QString::fromLatin1(kSoapPeerNamespace),
                            QString::fromLatin1(kSoapPeerActionPrefix))
                       .toUtf8());
        file.close();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALMENO_INSTALL"), ini);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        process.start(program(), {});
        const bool finished = process.waitForFinished(30000);
        *elapsedMs = clock.elapsed();
        if (!finished) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitCode();
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ReportAtExitTest, ReportOfAFailedStartLeavesBeforeTheProgramEnds)
{
    qint64 elapsed = 0;
    EXPECT_EQ(runWithService(soapPeerUrl(kChannel), &elapsed), 1);
    // Read at once: the program must not end before its report was delivered.
    const QList<QJsonObject> reports = soapRequests(QStringLiteral("talerror"), kChannel);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first()[u"values"][u"ErrMod"].toString(), QStringLiteral("sysinit"));
    EXPECT_EQ(reports.first()[u"values"][u"ErrNum"].toString(),
              QString::number(InstallModeInvalid));
}

TEST_F(ReportAtExitTest, ServiceThatNeverAnswersDelaysTheEndOnlyBriefly)
{
    // The listening socket accepts connections without ever answering.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    qint64 elapsed = 0;
    EXPECT_EQ(
        runWithService(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), &elapsed),
        1);
    EXPECT_LT(elapsed, 15000) << "the exit waited " << elapsed << " ms for the report";
}
