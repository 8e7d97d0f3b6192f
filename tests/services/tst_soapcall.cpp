// The SOAP exchange against an in-process HTTP server: request text, status
// rules, answer shapes, time-outs and fire-and-forget requests.
#include "soap/soapcall.h"
#include "tests/services/fakehttpserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/printers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <limits>

namespace {

const QByteArray kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:ns1=\"http://ws.talmeno.test\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";

QByteArray envelope(const QByteArray &returnElement)
{
    return kEnvelopeStart + "<SOAP-ENV:Body><ns1:getclimaResponse>" + returnElement
        + "</ns1:getclimaResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

SoapEndpoint endpointAt(const QString &url, int timeoutSeconds = 5)
{
    return {url, QStringLiteral("http://ws.talmeno.test"), QStringLiteral("urn:talmeno:ws"),
            timeoutSeconds};
}

SoapRequest getclima(SoapRequest::StatusRule rule = SoapRequest::StatusRule::S)
{
    SoapRequest request;
    request.endpointPath = QStringLiteral("/ws/rezaridav.php");
    request.method = QStringLiteral("getclima");
    request.parameters = {{QStringLiteral("codciu"), QStringLiteral("GYE")}};
    request.statusRule = rule;
    return request;
}

SoapRequest talerror()
{
    SoapRequest request;
    request.endpointPath = QStringLiteral("/ws/rezaridav.php");
    request.method = QStringLiteral("talerror");
    request.namespaceForm = SoapRequest::NamespaceForm::Slashed;
    request.actionForm = SoapRequest::ActionForm::Full;
    request.mode = SoapRequest::Mode::FireAndForget;
    request.statusRule = SoapRequest::StatusRule::None;
    request.parameters = {{QStringLiteral("GUID"), QStringLiteral("G-1")},
                          {QStringLiteral("ErrDet"), QStringLiteral("a & b < c > d")}};
    return request;
}

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A window that counts how often it was painted.
class PaintCounter : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

// Counts timer ticks and repaints of a window while a call waits, and what
// the call looked like then.
struct LoopWatch
{
    LoopWatch()
    {
        window.resize(80, 40);
        window.show();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++ticks;
            waitingSeen = std::max(waitingSeen, SoapCallsWaiting());
            window.update();
        });
        timer.start(20);
    }
    PaintCounter window;
    QTimer timer;
    int ticks = 0;
    int waitingSeen = 0;
};

} // namespace

TEST(SoapRequestText, IsBuiltPieceByPieceWithoutBlanks)
{
    const SoapEndpoint endpoint = endpointAt(QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(SoapRequestText(endpoint, talerror()),
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                         "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                         "<soap:Body><talerror xmlns=\"http://ws.talmeno.test/\">"
                         "<GUID>G-1</GUID><ErrDet>a &amp; b &lt; c &gt; d</ErrDet>"
                         "</talerror></soap:Body></soap:Envelope>"));
    SoapRequest plain = getclima();
    plain.parameters = {{QStringLiteral("codciu"), QStringLiteral("Peñón")},
                        {QStringLiteral("empty"), QString()}};
    EXPECT_EQ(SoapRequestText(endpoint, plain),
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                         "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                         "<soap:Body><getclima xmlns=\"http://ws.talmeno.test\">"
                         "<codciu>Pe\xc3\xb1\xc3\xb3n</codciu><empty></empty>"
                         "</getclima></soap:Body></soap:Envelope>"));
}

TEST(SoapRequestText, ActionForms)
{
    const SoapEndpoint endpoint = endpointAt(QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(SoapActionText(endpoint, getclima()), QStringLiteral("urn:talmeno:ws/getclima"));
    EXPECT_EQ(SoapActionText(endpoint, talerror()),
              QStringLiteral("http://ws.talmeno.test/talerror"));
}

TEST(SoapStatusRule, TableOfStatusesUnderRulesSAndL)
{
    struct Case
    {
        int status;
        bool passesS;
        bool passesL;
    };
    const Case cases[] = {
        {200, true, true},   {399, true, true},   {404, false, false},   {500, false, false},
        {599, false, false}, {600, true, true},   {12007, false, false}, {12029, true, false},
        {12000, true, true}, {400, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(SoapStatusPasses(SoapRequest::StatusRule::S, c.status), c.passesS);
        EXPECT_EQ(SoapStatusPasses(SoapRequest::StatusRule::L, c.status), c.passesL);
    }
}

TEST(SoapCall, HttpStatusDecidesUnderBothRules)
{
    // The same good envelope with each status: only the status can fail it.
    const std::pair<int, bool> cases[] = {{200, true},  {399, true},  {404, false},
                                          {500, false}, {599, false}, {600, true}};
    FakeHttpServer server;
    for (const auto &[status, ok] : cases) {
        server.answer(status,
                      envelope("<return xsi:type=\"xsd:string\">Quito|12|lluvia|</return>"));
        for (const auto rule : {SoapRequest::StatusRule::S, SoapRequest::StatusRule::L}) {
            SCOPED_TRACE(testing::Message() << "status " << status << " rule " << int(rule));
            const SoapResult result = SoapCall(endpointAt(server.url()), getclima(rule));
            EXPECT_EQ(result.ok, ok);
            EXPECT_EQ(result.text, ok ? QStringLiteral("Quito|12|lluvia|") : QString());
        }
    }
}

TEST(SoapCall, AnswerShapes)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        bool ok;
        QString text;
    };
    const Case cases[] = {
        {"return element", envelope("<return xsi:type=\"xsd:string\">a &amp; b</return>"), true,
         QStringLiteral("a & b")},
        {"empty return element", envelope("<return xsi:type=\"xsd:string\"></return>"), true, {}},
        {"self-closing return element", envelope("<return/>"), true, {}},
        {"text right under the response", envelope("plain"), true, QStringLiteral("plain")},
        {"nested return text", envelope("<return><b>x</b>y</return>"), true, QStringLiteral("xy")},
        {"indented answer",
         kEnvelopeStart
             + "\n  <SOAP-ENV:Body>\n    <ns1:r>\n      <return>x</return>\n    "
               "</ns1:r>\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>",
         true, QStringLiteral("x")},
        {"prefix soap instead of SOAP-ENV",
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<r><return>x</return></r></soap:Body></soap:Envelope>",
         false,
         {}},
        {"response without a child", envelope(""), false, {}},
        {"body without a child",
         kEnvelopeStart + "<SOAP-ENV:Body></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         false,
         {}},
        {"not XML", "<html><body>Service Unavailable", false, {}},
        {"empty answer", "", false, {}},
    };
    FakeHttpServer server;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(200, c.body);
        const SoapResult result = SoapCall(endpointAt(server.url()), getclima());
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.text, c.text);
    }
}

TEST(SoapCall, SendsHeadersAndTheRequestTextAsBody)
{
    FakeHttpServer server;
    server.answer(200, envelope("<return>ok</return>"));
    SoapRequest request = getclima();
    request.parameters = {{QStringLiteral("codciu"), QStringLiteral("a&b<c")}};
    // A trailing slash on the service URL does not double the one of the path.
    ASSERT_TRUE(SoapCall(endpointAt(server.url() + u'/'), request).ok);
    ASSERT_EQ(server.requests.size(), 1);
    const FakeHttpServer::Request &sent = server.requests.first();
    EXPECT_TRUE(sent.head.startsWith("POST /ws/rezaridav.php HTTP/1.1\r\n")) << sent.head.data();
    EXPECT_TRUE(sent.head.contains("\r\nContent-Type: text/xml; charset=utf-8"))
        << sent.head.data();
    EXPECT_TRUE(sent.head.contains("\r\nSOAPAction: urn:talmeno:ws/getclima")) << sent.head.data();
    EXPECT_EQ(sent.body, SoapRequestText(endpointAt(server.url()), request));
    EXPECT_TRUE(sent.body.contains("<codciu>a&amp;b&lt;c</codciu>"));
}

TEST(SoapCall, ServiceNeverAnsweringFailsAfterTheTimeOutWhileTheLoopRuns)
{
    FakeHttpServer server;
    server.stayQuiet();
    LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    const SoapResult result = SoapCall(endpointAt(server.url(), 1), getclima());
    const qint64 elapsed = clock.elapsed();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, QString());
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 10000);
    EXPECT_EQ(server.requests.size(), 1); // the request went out; only the answer is missing
    EXPECT_GE(watch.ticks, 10) << "timers must keep firing while a call waits";
    EXPECT_GE(watch.window.paints, 5) << "windows must keep painting while a call waits";
    EXPECT_EQ(watch.waitingSeen, 1);
    EXPECT_EQ(SoapCallsWaiting(), 0);
}

TEST(SoapCall, ATimeOutLongerThanATimerHoldsIsCappedNotDropped)
{
    // Milliseconds beyond an int would wrap round, and Qt refuses such a
    // timer: the call would then wait without any limit.
    FakeHttpServer server;
    server.answer(200, envelope("<return>OK</return>"));
    for (const int seconds : {2147483, 2147484, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(seconds);
        const LogCapture log;
        const SoapResult result = SoapCall(endpointAt(server.url(), seconds), getclima());
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(log.messages().filter(QStringLiteral("Timers cannot")), QStringList());
    }
}

TEST(SoapCall, ServiceUnreachableFailsUnderBothRules)
{
    // Refused connection, and a host name that never resolves (".invalid").
    const QString urls[] = {QStringLiteral("http://127.0.0.1:%1").arg(closedPort()),
                            QStringLiteral("http://talmeno-ws.invalid")};
    for (const QString &url : urls) {
        for (const auto rule : {SoapRequest::StatusRule::S, SoapRequest::StatusRule::L}) {
            SCOPED_TRACE(testing::Message() << url.toStdString() << " rule " << int(rule));
            QElapsedTimer clock;
            clock.start();
            const SoapResult result = SoapCall(endpointAt(url, 3), getclima(rule));
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.text, QString());
            EXPECT_LT(clock.elapsed(), 8000);
        }
    }
}

TEST(SoapCall, NestedCallFromATimerWhileAnotherWaits)
{
    // A timer that fires while a call waits may itself call; both complete.
    FakeHttpServer slow;
    slow.stayQuiet();
    FakeHttpServer quick;
    quick.answer(200, envelope("<return>inner</return>"));
    SoapResult inner;
    QTimer::singleShot(100, [&] { inner = SoapCall(endpointAt(quick.url()), getclima()); });
    const SoapResult outer = SoapCall(endpointAt(slow.url(), 1), getclima());
    EXPECT_FALSE(outer.ok);
    EXPECT_TRUE(inner.ok);
    EXPECT_EQ(inner.text, QStringLiteral("inner"));
}

TEST(SoapCall, AnAnswerThatCameWhileATimerHeldTheThreadCountsPastTheTimeOut)
{
    // Another timer's work that pumps events longer than the time-out (a
    // mail dialogue does): the answer arrives in it, the time-out passes in
    // it too, and the call must still take the answer.
    FakeHttpServer server;
    server.answer(200, envelope("<return>1</return>"));
    QElapsedTimer clock;
    clock.start();
    bool held = false;
    QTimer::singleShot(0, [&] {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (server.requests.size() == 1 && clock.elapsed() >= 2500)
                loop.quit();
        });
        poll.start(10);
        held = SoapCallsWaiting() == 1;
        loop.exec();
    });
    const SoapResult result = SoapCall(endpointAt(server.url(), 1), getclima());
    ASSERT_TRUE(held);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, QStringLiteral("1"));
}

TEST(SoapCall, UnusableRequestsAreNotSent)
{
    FakeHttpServer server;
    server.answer(200, envelope("<return>x</return>"));
    SoapRequest controlCharacter = getclima();
    controlCharacter.parameters = {{QStringLiteral("codciu"), QStringLiteral("a\x01z")}};
    EXPECT_FALSE(SoapCall(endpointAt(server.url()), controlCharacter).ok);
    SoapRequest badName = getclima();
    badName.parameters = {{QStringLiteral("two words"), QStringLiteral("x")}};
    EXPECT_FALSE(SoapCall(endpointAt(server.url()), badName).ok);
    EXPECT_TRUE(server.requests.isEmpty());

    for (const char *url : {"", "ftp://127.0.0.1:21", "not a url", "http://"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(SoapCall(endpointAt(QString::fromLatin1(url)), getclima()).ok);
    }
}

TEST(SoapCall, ThePasswordOfAServiceUrlNeverReachesTheLog)
{
    // A failure is explained in the log, but without the URL's user info.
    FakeHttpServer refusing;
    refusing.answer(404, "not here");
    const QString withUser = QStringLiteral("http://talmeno:s3cret@");
    const QString urls[] = {
        QStringLiteral("ftp://talmeno:s3cret@127.0.0.1:21"),
        QStringLiteral("htp://talmeno:s3cret@ws.talmeno.test"),
        withUser,
        QStringLiteral("http://talmeno:s3cret@ws talmeno.test"),
        QString(refusing.url()).replace(QStringLiteral("http://"), withUser),
        withUser + QStringLiteral("127.0.0.1:%1").arg(closedPort()),
    };
    for (const QString &url : urls) {
        SCOPED_TRACE(url.toStdString());
        const LogCapture log;
        const SoapResult result = SoapCall(endpointAt(url), getclima());
        EXPECT_FALSE(result.ok);
        ASSERT_FALSE(log.messages().isEmpty());
        EXPECT_FALSE(log.text().contains(u"s3cret")) << log.text().toStdString();
    }
}

TEST(SoapCall, FireAndForgetReturnsAtOnceAndIsDeliveredLater)
{
    FakeHttpServer server;
    server.answer(200, envelope("<return>OK</return>"));
    const SoapResult result = SoapCall(endpointAt(server.url()), talerror());
    EXPECT_FALSE(result.ok); // carries no meaning for this mode
    EXPECT_TRUE(server.requests.isEmpty()); // returned before anything left
    EXPECT_EQ(SoapRequestsInFlight(), 1);
    EXPECT_TRUE(SoapWaitForRequestsInFlight(5000));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(
        server.requests.first().head.contains("\r\nSOAPAction: http://ws.talmeno.test/talerror"));
    EXPECT_EQ(server.requests.first().body, SoapRequestText(endpointAt(server.url()), talerror()));
}

TEST(SoapCall, FireAndForgetWaitIsBoundedAndTheRequestGivesUpLater)
{
    FakeHttpServer server;
    server.stayQuiet();
    SoapCall(endpointAt(server.url(), 1), talerror());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(SoapWaitForRequestsInFlight(300));
    EXPECT_LT(clock.elapsed(), 900);
    EXPECT_EQ(SoapRequestsInFlight(), 1);
    // The request's own time-out ends it.
    EXPECT_TRUE(SoapWaitForRequestsInFlight(5000));
    EXPECT_EQ(server.requests.size(), 1);
}
