// The silent error report as PHP's SoapServer receives it (fixture SoapPeer),
// and the reports that start-up sends when it cannot go on normally.
#include "base/connections.h"
#include "base/loadsysinfo.h"
#include "core/errorreport.h"
#include "core/session.h"
#include "core/startup.h"
#include "tests/support/sessionfixture.h"
#include "tests/support/soappeer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Channel name that scopes this suite's recorded requests on the peer; SetUp clears it and routes
// reports to it, so counts and lookups see only what these tests sent.
const QString kChannel = QStringLiteral("errorreport");

// Collects each params entry's name in the order the request carried them, so a test can compare
// parameter order; a record without params gives an empty list.
QStringList paramNames(const QJsonObject &record)
{
    QStringList names;
    for (const QJsonValue &p : record.value(u"params").toArray())
        names << p[u"name"].toString();
    return names;
}

// A missing key and an empty string both come back as an empty QString, so a test that must tell
// them apart checks contains on the values object itself.
QString value(const QJsonObject &record, const char *name)
{
    return record[u"values"][QLatin1String(name)].toString();
}

// The one talerror that arrived for a GUID, once every report has left.
QJsonObject reportFor(const QString &guid)
{
    // ReportError returns before its request leaves, so wait up to 5 s first; the result is
    // ignored and the search runs over whatever arrived.
    SoapWaitForRequestsInFlight(5000);
    // Reports are matched by GUID, not by arrival order, because several can be in flight at once;
    // no match gives an empty object, which callers assert against.
    for (const QJsonObject &r : soapRequests(QStringLiteral("talerror"), kChannel)) {
        if (value(r, "GUID") == guid)
            return r;
    }
    return {};
}

class ErrorReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(soapPeerPort(), 0) << "the SoapPeer fixture is not running";
        // Clearing the channel before each test means that request counts and GUID lookups only
        // see this test's traffic.
        clearSoapRequests(kChannel);
        closeSessionConnections();
        useSoapPeer(kChannel, 10);
    }
    void TearDown() override
    {
        // A report still in flight could otherwise arrive after the next test has cleared the
        // channel and be counted there; the environment variable set by one test is removed here
        // too.
        SoapWaitForRequestsInFlight(5000);
        closeSessionConnections();
        qunsetenv("TALMENO_INSTALL");
    }

    // An installation file of [Section] lines; returns its path.
    QString writeInstallFile(const QString &text)
    {
        // The file is written into dir, so it disappears with the fixture.
        return testsession::useInstallFile(dir, text.toUtf8());
    }

    QString serviceSection() const
    {
        QString text = QStringLiteral("[Service]\n");
        // Each override key keeps everything after its first '/', so key "a/b" with value v
        // becomes the line "b=v" under [Service]; start-up then finds the peer from the
        // installation file itself.
        for (const auto &[key, v] : soapPeerOverrides(kChannel))
            text += key.section(u'/', 1) + u'=' + v + u'\n';
        return text;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ErrorReportTest, CarriesTheSessionAndErrorContextInOrder)
{
    SysInfo.GUID = QStringLiteral("GUID-ORDER");
    SysInfo.RegCia = QStringLiteral("Comercial Andina S.A.");
    SysInfo.SysVerExt = QStringLiteral("T1");
    SysInfo.codcia = QStringLiteral("01");
    SysInfo.usrnom = QStringLiteral("mortega");
    SysInfo.IPOrig = QStringLiteral("10.0.0.5");
    AppParams.AppVer = QStringLiteral("7.6.5");
    AppParams.database = QStringLiteral("7.01.05");
    ErrInfo.ErrNum = 225;
    ErrInfo.ErrPrc = QStringLiteral("startup");
    ErrInfo.ErrMod = QStringLiteral("cmdopc");
    ErrInfo.ErrPar = QStringLiteral("useracc");
    ErrInfo.SysErr = -2147217843;
    ErrInfo.ErrTxt = QString();
    ErrInfo.ErrDesc = QStringLiteral("Número máximo de intentos fallidos");

    // ReportError reads the global SysInfo, AppParams and ErrInfo; SysVer is AppVer, '-',
    // SysVerExt ("7.6.5" and "T1" give "7.6.5-T1") and dbsVer is database, '-', codcia ("7.01.05"
    // and "01" give "7.01.05-01").
    ReportError();
    const QJsonObject got = reportFor(QStringLiteral("GUID-ORDER"));
    ASSERT_FALSE(got.isEmpty());
    // Twelve parameters in a fixed order with GUID first; numbers travel as decimal text, sign
    // included.
    EXPECT_EQ(paramNames(got),
              QStringList({"GUID", "RegCia", "SysVer", "dbsVer", "UsrNom", "IPOrig", "ErrNum",
                           "ErrPrc", "ErrMod", "ErrPar", "SysErr", "ErrDet"}));
    EXPECT_EQ(value(got, "RegCia"), QStringLiteral("Comercial Andina S.A."));
    EXPECT_EQ(value(got, "SysVer"), QStringLiteral("7.6.5-T1"));
    EXPECT_EQ(value(got, "dbsVer"), QStringLiteral("7.01.05-01"));
    EXPECT_EQ(value(got, "UsrNom"), QStringLiteral("mortega"));
    EXPECT_EQ(value(got, "IPOrig"), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(value(got, "ErrNum"), QStringLiteral("225"));
    EXPECT_EQ(value(got, "ErrPrc"), QStringLiteral("startup"));
    EXPECT_EQ(value(got, "ErrMod"), QStringLiteral("cmdopc"));
    EXPECT_EQ(value(got, "ErrPar"), QStringLiteral("useracc"));
    EXPECT_EQ(value(got, "SysErr"), QStringLiteral("-2147217843"));
    EXPECT_EQ(value(got, "ErrDet"), QStringLiteral("Número máximo de intentos fallidos"));
    EXPECT_EQ(got[u"endpoint"].toString(), QStringLiteral("/ws/rezaridav.php"));
    EXPECT_EQ(got[u"namespace"].toString(), QStringLiteral("http://ws.talmeno.test/"));
    // soapAction is the namespace followed by the method name.
    EXPECT_EQ(got[u"soapAction"].toString(), QStringLiteral("http://ws.talmeno.test/talerror"));
}

// ErrDet is ErrTxt and ErrDesc joined by one blank, with every apostrophe removed and outer blanks
// trimmed: "  lead" and "trail  " give "lead trail", two empty parts give an empty string, and
// XML-special characters arrive unchanged.
TEST_F(ErrorReportTest, ErrDetDropsApostrophesAndTrimsBlanks)
{
    struct Case
    {
        const char *guid;
        QString errTxt;
        QString errDesc;
        QString expected;
    };
    const Case cases[] = {
        {"DET-1", {}, QStringLiteral("can't connect"), QStringLiteral("cant connect")},
        {"DET-2", QStringLiteral("Error 2003"),
         QStringLiteral("Table 'gdb01.irsedoc' doesn't exist"),
         QStringLiteral("Error 2003 Table gdb01.irsedoc doesnt exist")},
        {"DET-3", QStringLiteral("  lead"), QStringLiteral("trail  "),
         QStringLiteral("lead trail")},
        {"DET-4", {}, {}, {}},
        {"DET-5", QStringLiteral("a & b"), QStringLiteral("<c>"), QStringLiteral("a & b <c>")},
    };
    for (const Case &c : cases) {
        SysInfo.GUID = QString::fromLatin1(c.guid);
        ErrInfo.ErrTxt = c.errTxt;
        ErrInfo.ErrDesc = c.errDesc;
        // All five reports are started before any wait, so they are in flight together and are
        // later found by GUID.
        ReportError();
    }
    ASSERT_TRUE(SoapWaitForRequestsInFlight(10000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.guid);
        const QJsonObject got = reportFor(QString::fromLatin1(c.guid));
        ASSERT_FALSE(got.isEmpty());
        EXPECT_EQ(value(got, "ErrDet"), c.expected);
    }
}

TEST_F(ErrorReportTest, BeforeLoginUserAndCompanyAreEmptyAndZeroIsSentAsZero)
{
    SysInfo.GUID = QStringLiteral("GUID-EARLY");
    AppParams.database = QStringLiteral("7.01.05");
    // Resetting ErrInfo leaves every error field at its default: both numbers must arrive as "0",
    // not as empty text.
    ErrInfo = {};
    ReportError();
    const QJsonObject got = reportFor(QStringLiteral("GUID-EARLY"));
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(value(got, "UsrNom"), QString());
    // UsrNom is sent with an empty value rather than left out.
    EXPECT_TRUE(got[u"values"].toObject().contains(u"UsrNom"));
    // The separator stays even with no company code: "7.01.05", '-' and "" give "7.01.05-".
    EXPECT_EQ(value(got, "dbsVer"), QStringLiteral("7.01.05-"));
    EXPECT_EQ(value(got, "ErrNum"), QStringLiteral("0"));
    EXPECT_EQ(value(got, "SysErr"), QStringLiteral("0"));
}

TEST_F(ErrorReportTest, ReturnsAtOnceAndWithoutServiceSendsNothing)
{
    SysInfo.GUID = QStringLiteral("GUID-ASYNC");
    ReportError();
    // Straight after the call nothing has been recorded and exactly one request is in flight;
    // flushErrorReports waits for it to leave.
    EXPECT_TRUE(soapRequests(QStringLiteral("talerror"), kChannel).isEmpty());
    EXPECT_EQ(SoapRequestsInFlight(), 1);
    flushErrorReports(5000);
    EXPECT_EQ(SoapRequestsInFlight(), 0);
    EXPECT_EQ(soapRequests(QStringLiteral("talerror"), kChannel).size(), 1);

    clearSoapRequests(kChannel);
    SysInfo.install.serviceUrl.clear();
    // With no service URL in the session and the installation variable pointing at a file that
    // does not exist, no request is started at all.
    qputenv("TALMENO_INSTALL", dir.filePath(QStringLiteral("absent.ini")).toLocal8Bit());
    ReportError();
    EXPECT_EQ(SoapRequestsInFlight(), 0);
    // A URL that does not parse starts no request either.
    SysInfo.install.serviceUrl = QStringLiteral("not a url");
    ReportError();
    EXPECT_EQ(SoapRequestsInFlight(), 0);
}

TEST_F(ErrorReportTest, StartupReportsInstallationDataThatDidNotLoad)
{
    // The installation data fails on its mode, but its [Service] section
    // still says where to report.
    resetSession();
    writeInstallFile(QStringLiteral("[Installation]\nGUID=GUID-BADMODE\nInstallMode=9\n")
                     + serviceSection());
    // An invalid InstallMode fails loading, but the [Service] lines already read are enough to
    // send one report; dbsVer "-" means both version and company code were still empty.
    EXPECT_EQ(Main(StartupSteps {}), StartupOutcome::Failed);
    flushErrorReports(5000);
    const QList<QJsonObject> reports = soapRequests(QStringLiteral("talerror"), kChannel);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(value(reports.first(), "ErrNum"), QString::number(InstallModeInvalid));
    EXPECT_EQ(value(reports.first(), "ErrPrc"), QStringLiteral("main"));
    EXPECT_EQ(value(reports.first(), "ErrMod"), QStringLiteral("sysinit"));
    EXPECT_EQ(value(reports.first(), "dbsVer"), QStringLiteral("-"));
    EXPECT_TRUE(value(reports.first(), "ErrDet").contains(u"InstallMode"));
}

TEST_F(ErrorReportTest, StartupReportsADatabaseThatDoesNotOpen)
{
    // Binding and then closing a local port leaves a port with nothing listening, so the database
    // connection attempt is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    resetSession();
    writeInstallFile(QStringLiteral("[Installation]\nGUID=GUID-NODB\nInstallMode=3\n"
                                    "RegCia=Comercial Andina S.A.\nSysVerExt=T1\n"
                                    "[Database]\nHost=127.0.0.1\nPort=%1\nName=none\nUser=root\n")
                         .arg(closedPort)
                     + serviceSection());
    // Exit rather than Failed: the installation data loaded and only opening the database failed;
    // the report carries the GUID, company and version suffix read from the file.
    EXPECT_EQ(Main(StartupSteps {}), StartupOutcome::Exit);
    flushErrorReports(5000);
    const QList<QJsonObject> reports = soapRequests(QStringLiteral("talerror"), kChannel);
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject &got = reports.first();
    EXPECT_EQ(value(got, "GUID"), QStringLiteral("GUID-NODB"));
    EXPECT_EQ(value(got, "RegCia"), QStringLiteral("Comercial Andina S.A."));
    EXPECT_EQ(value(got, "SysVer"), QStringLiteral("7.6.5-T1"));
    EXPECT_EQ(value(got, "ErrNum"), QString::number(OpenConnectionsFailed));
    EXPECT_EQ(value(got, "ErrPrc"), QStringLiteral("main"));
    EXPECT_EQ(value(got, "ErrMod"), QStringLiteral("sysinit"));
}
