// The web service over https: PHP's SoapServer (fixture SoapPeer) behind a
// TLS front with certificates made at test time. Only a certificate that
// verifies, for the host asked for, lets a request through.
#include "core/errorreport.h"
#include "core/session.h"
#include "soap/soapcall.h"
#include "tests/services/fakehttpserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/soappeer.h"
#include "tests/support/testenv.h"
#include "tests/support/tlsfront.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkProxy>
#include <QTemporaryDir>

namespace {

// The channel is also the first path segment of every https URL built below, so each front's
// traffic lands in this channel's records on the peer.
const QString kChannel = QStringLiteral("soaptls");

// On success the peer answers this request with "Guayaquil|27|nublado|", as the tables below
// expect.
SoapRequest getclima()
{
    SoapRequest request = SoapRequestFor(QStringLiteral("getclima"));
    request.parameters = {{QStringLiteral("codciu"), QStringLiteral("GYE")}};
    return request;
}

class SoapTlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(soapPeerPort(), 0) << "the SoapPeer fixture is not running";
        // An empty certificate folder path means the certificates were not made, so no case could
        // run.
        ASSERT_FALSE(testCertificates().isEmpty()) << "the test certificates were not made";
        clearSoapRequests(kChannel);
    }
    // Waits up to 10 s for SOAP calls still running, such as the background error report, so none
    // outlives the test and the fronts it uses.
    void TearDown() override { SoapWaitForRequestsInFlight(10000); }

    static QString cert(const char *name)
    {
        // For example, cert("ca") gives the certificate folder followed by "/ca.pem".
        return testCertificates() + u'/' + QLatin1String(name) + QStringLiteral(".pem");
    }

    // The peer's channel at host and port over https.
    static SoapEndpoint httpsEndpoint(const QString &host, int port, const QString &caFile)
    {
        // Keeps the peer endpoint's other settings and replaces only the URL and the CA file.
        SoapEndpoint endpoint = soapPeerEndpoint(kChannel, 20);
        endpoint.serviceUrl = QStringLiteral("https://%1:%2/%3").arg(host).arg(port).arg(kChannel);
        endpoint.caFile = caFile;
        return endpoint;
    }
};

} // namespace

TEST_F(SoapTlsTest, OnlyACertificateThatVerifiesForTheHostLetsTheCallThrough)
{
    struct Case
    {
        const char *name;
        const char *serverCertificate;
        const char *caFile; // nullptr: the system's CAs only
        const char *host;
        bool ok;
        const char *reason; // in the log when refused
    };
    // The first two cases pass with both the address and "localhost", so the "server" certificate
    // verifies for both names. Each refused case names the text its log must hold.
    const Case cases[] = {
        {"test CA named", "server", "ca", "127.0.0.1", true, nullptr},
        {"test CA named, by name", "server", "ca", "localhost", true, nullptr},
        {"no CaFile", "server", nullptr, "127.0.0.1", false, "does not verify"},
        {"the unrelated CA named", "server", "other-ca", "127.0.0.1", false, "does not verify"},
        {"a server of the unrelated CA", "other", "ca", "127.0.0.1", false, "does not verify"},
        {"expired", "expired", "ca", "127.0.0.1", false, "expired"},
        {"another host's", "wronghost", "ca", "127.0.0.1", false, "host name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearSoapRequests(kChannel);
        // Each case gets its own front, serving the named certificate and forwarding to the peer's
        // port. The front goes away at the end of the iteration.
        const TlsFront front(QString::fromLatin1(c.serverCertificate), soapPeerPort());
        ASSERT_GT(front.port(), 0);
        // Captures this call's SOAP log, so that the refusal reason can be checked and printed
        // when an expectation fails.
        const LogCapture log("talmeno.soap");
        const SoapResult result = SoapCall(
            httpsEndpoint(QString::fromLatin1(c.host), front.port(),
                          c.caFile ? cert(c.caFile) : QString()),
            getclima());
        EXPECT_EQ(result.ok, c.ok) << log.text().toStdString();
        EXPECT_EQ(result.text, c.ok ? QStringLiteral("Guayaquil|27|nublado|") : QString());
        // Nothing of a refused call reaches the service.
        EXPECT_EQ(soapRequests(QStringLiteral("getclima"), kChannel).size(), c.ok ? 1 : 0);
        if (c.reason) {
            // Matched without regard to case against the captured log.
            EXPECT_TRUE(log.text().contains(QLatin1String(c.reason), Qt::CaseInsensitive))
                << log.text().toStdString();
        }
    }
}

TEST_F(SoapTlsTest, AServiceWithoutTlsOrACaFileThatCannotServeFailsTheCall)
{
    QTemporaryDir dir;
    // The file lives in the temporary folder and holds one line of plain text, so it exists but is
    // not PEM.
    const QString notPem = dir.filePath(QStringLiteral("notpem.crt"));
    QFile file(notPem);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a certificate\n");
    file.close();
    // One front serves both CaFile cases. The first case skips it and connects to the peer's plain
    // port.
    const TlsFront front(QStringLiteral("server"), soapPeerPort());
    ASSERT_GT(front.port(), 0);
    struct Case
    {
        const char *name;
        int port;
        QString caFile;
        const char *reason;
    };
    // The first case sends a TLS handshake to a plain HTTP server and expects "Connection closed".
    // The other two fail while the CA file is being read.
    const Case cases[] = {
        {"plain HTTP behind an https URL", soapPeerPort(), cert("ca"), "Connection closed"},
        {"CaFile missing", front.port(), dir.filePath(QStringLiteral("absent.pem")),
         "does not exist"},
        {"CaFile not PEM", front.port(), notPem, "holds no PEM certificate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LogCapture log("talmeno.soap");
        const SoapResult result =
            SoapCall(httpsEndpoint(QStringLiteral("127.0.0.1"), c.port, c.caFile), getclima());
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(log.text().contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << log.text().toStdString();
    }
    // The channel is not cleared per case, so this checks that none of the three calls reached the
    // service.
    EXPECT_TRUE(soapRequests(QStringLiteral("getclima"), kChannel).isEmpty());
}

TEST_F(SoapTlsTest, ARedirectStaysOnHttps)
{
    // The service's front moves the call elsewhere: to another https place
    // it is followed, with that place's certificate checked; to plain http
    // it is not, and nothing reaches the service.
    const TlsFront service(QStringLiteral("server"), soapPeerPort());
    ASSERT_GT(service.port(), 0);
    FakeHttpServer mover;
    // The first hop is https to a front on the fake server, which answers every request with the
    // scripted redirect.
    const TlsFront front(QStringLiteral("server"), mover.port());
    ASSERT_GT(front.port(), 0);
    // The redirect targets keep the channel and service path, so a followed redirect lands on this
    // channel's records.
    const QString path = QStringLiteral("/%1/ws/rezaridav.php").arg(kChannel);
    struct Case
    {
        const char *name;
        QString location;
        bool ok;
    };
    const Case cases[] = {
        {"to https", QStringLiteral("https://127.0.0.1:%1%2").arg(service.port()).arg(path), true},
        {"to plain http", QStringLiteral("http://127.0.0.1:%1%2").arg(soapPeerPort()).arg(path),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearSoapRequests(kChannel);
        // A 307 with an empty body, pointing at this case's Location.
        mover.answerRaw("HTTP/1.1 307 Moved\r\nLocation: " + c.location.toLatin1()
                        + "\r\nContent-Length: 0\r\n\r\n");
        const LogCapture log("talmeno.soap");
        const SoapResult result =
            SoapCall(httpsEndpoint(QStringLiteral("127.0.0.1"), front.port(), cert("ca")),
                     getclima());
        EXPECT_EQ(result.ok, c.ok) << log.text().toStdString();
        EXPECT_EQ(soapRequests(QStringLiteral("getclima"), kChannel).size(), c.ok ? 1 : 0);
        // A refused redirect logs "not followed", and the check above shows it never reached the
        // plain peer port.
        if (!c.ok)
            EXPECT_TRUE(log.text().contains(u"not followed")) << log.text().toStdString();
    }
}

TEST_F(SoapTlsTest, AnHttpProxyTunnelsTheCallAndTheCertificateIsStillChecked)
{
    // As the network layer did: https through an HTTP proxy is a CONNECT
    // tunnel, and the certificate is checked against the URL's host, not the
    // proxy's. The front's certificate names elsewhere.invalid only.
    const TlsFront front(QStringLiteral("wronghost"), soapPeerPort());
    ASSERT_GT(front.port(), 0);
    // The proxy forwards every tunnel to the front's port, whatever host the CONNECT line names.
    TunnelProxy proxy(quint16(front.port()));
    // The proxy is set for the whole application and restored to the default after the loop.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    for (const char *host : {"elsewhere.invalid", "ws.talmeno.invalid"}) {
        SCOPED_TRACE(host);
        clearSoapRequests(kChannel);
        // Only elsewhere.invalid matches the certificate, so only that call may succeed.
        const bool ok = qstrcmp(host, "elsewhere.invalid") == 0;
        const LogCapture log("talmeno.soap");
        const SoapResult result =
            SoapCall(httpsEndpoint(QLatin1String(host), 443, cert("ca")), getclima());
        EXPECT_EQ(result.ok, ok) << log.text().toStdString();
        EXPECT_EQ(soapRequests(QStringLiteral("getclima"), kChannel).size(), ok ? 1 : 0);
        ASSERT_FALSE(proxy.requestLines.isEmpty());
        // The tunnel is asked for the URL's own host and port 443, so the certificate is checked
        // against that name and not the proxy's address.
        EXPECT_EQ(proxy.requestLines.last(), "CONNECT " + QByteArray(host) + ":443 HTTP/1.1");
        if (!ok)
            EXPECT_TRUE(log.text().contains(u"host name")) << log.text().toStdString();
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
}

TEST_F(SoapTlsTest, AProxyThatEndsItsTunnelFailsTheCallAtOnce)
{
    // A proxy that grants the tunnel and closes it, refuses it, or closes
    // without a word: the call fails then, with the reason, never at the
    // time-out.
    struct Case
    {
        const char *name;
        QByteArray answer;
        const char *says;
    };
    // The second case ends its reply after the status line, without the blank line that closes the
    // head.
    const Case cases[] = {
        {"200 and closed", "HTTP/1.1 200 Connection established\r\n\r\n", "closed"},
        {"200 and closed inside its head", "HTTP/1.1 200 Connection established\r\n", "closed"},
        {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "denied"},
        {"closed without an answer", "", "closed"},
    };
    // The fake server plays the proxy and answers each CONNECT with the case's raw bytes.
    FakeHttpServer proxy;
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        proxy.requests.clear();
        proxy.answerRaw(c.answer);
        const LogCapture log("talmeno.soap");
        const SoapResult result = SoapCall(
            httpsEndpoint(QStringLiteral("ws.talmeno.invalid"), 443, cert("ca")), getclima());
        EXPECT_FALSE(result.ok);
        // Exactly one CONNECT per call, so a failed tunnel is not retried.
        ASSERT_EQ(proxy.requests.size(), 1);
        EXPECT_TRUE(
            proxy.requests.first().head.startsWith("CONNECT ws.talmeno.invalid:443 HTTP/1.1\r\n"))
            << proxy.requests.first().head.constData();
        // "gave no answer within" is the time-out's message. Its absence shows the call failed as
        // soon as the tunnel ended.
        EXPECT_FALSE(log.text().contains(u"gave no answer within")) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains(QLatin1String(c.says))) << log.text().toStdString();
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
}

TEST_F(SoapTlsTest, TheErrorReportGoesOverHttpsAndARefusedCertificateOnlyCostsTheReport)
{
    const TlsFront front(QStringLiteral("server"), soapPeerPort());
    ASSERT_GT(front.port(), 0);
    // The endpoint carries no CA file. The CA is given to the error report through SysInfo below.
    const SoapEndpoint endpoint = httpsEndpoint(QStringLiteral("127.0.0.1"), front.port(), {});
    // ReportError takes its endpoint from SysInfo.install, so the front's URL, namespace, prefix
    // and time-out are copied there.
    SysInfo.install.serviceUrl = endpoint.serviceUrl;
    SysInfo.install.serviceNamespace = endpoint.serviceNamespace;
    SysInfo.install.actionPrefix = endpoint.actionPrefix;
    SysInfo.install.timeoutSeconds = endpoint.timeoutSeconds;

    // The round with the CA runs first and must deliver. The round without it must not deliver.
    for (const bool withCa : {true, false}) {
        SCOPED_TRACE(withCa);
        clearSoapRequests(kChannel);
        SysInfo.install.serviceCaFile = withCa ? cert("ca") : QString();
        // A different GUID per round, so the report that arrives can be matched to its round.
        SysInfo.GUID = withCa ? QStringLiteral("TLS-CA") : QStringLiteral("TLS-NOCA");
        const LogCapture log("talmeno.soap");
        ReportError();
        // ReportError does not wait for delivery, so the test waits up to 20 s for the call to
        // finish before reading the records.
        ASSERT_TRUE(SoapWaitForRequestsInFlight(20000));
        const QList<QJsonObject> reports = soapRequests(QStringLiteral("talerror"), kChannel);
        if (withCa) {
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(soapParam(reports.first(), QStringLiteral("GUID")), SysInfo.GUID);
        } else {
            // Without the CA the report is not sent and is only logged, and the test goes on: the
            // refusal costs nothing but the report.
            EXPECT_TRUE(reports.isEmpty());
            EXPECT_TRUE(log.text().contains(u"does not verify")) << log.text().toStdString();
            EXPECT_TRUE(log.text().contains(u"was not delivered")) << log.text().toStdString();
        }
    }
    // Reset, so later tests do not send through this front.
    SysInfo.install = {};
}
