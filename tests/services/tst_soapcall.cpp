// The SOAP exchange against an in-process HTTP server: request text, status
// rules, answer shapes, time-outs, fire-and-forget requests, and the bounds
// on what an answer may cost.
#include "soap/soapanswer.h"
#include "soap/soapcall.h"
#include "tests/services/fakehttpserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/printers.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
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
    SoapEndpoint endpoint;
    endpoint.serviceUrl = url;
    endpoint.serviceNamespace = QStringLiteral("http://ws.talmeno.test");
    endpoint.actionPrefix = QStringLiteral("urn:talmeno:ws");
    endpoint.timeoutSeconds = timeoutSeconds;
    return endpoint;
}

// Everything of an answer around the return element's content.
const QByteArray kReturnStart = kEnvelopeStart + "<SOAP-ENV:Body><ns1:getclimaResponse><return>";
const QByteArray kReturnEnd = "</return></ns1:getclimaResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

constexpr qint64 kSmallCap = 1024 * 1024;

// A time-out far longer than the bounds need: a call that ends by it shows
// in the log as a time-out, not as the bound.
SoapEndpoint cappedAt(const QString &url, qint64 cap)
{
    SoapEndpoint endpoint = endpointAt(url, 120);
    endpoint.maxAnswerBytes = cap;
    return endpoint;
}

// 64 KiB of small elements, of which a hostile answer is made.
QByteArray smallElements()
{
    return QByteArray("<i>x</i>").repeated(8192);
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


// A field of this process's /proc status in KiB ("VmRSS", "VmHWM"); -1 when
// it cannot be read.
qint64 statusKb(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Under AddressSanitizer freed memory waits in quarantine and every byte has
// a shadow: the process's peak no longer tells what the client held.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPeakMemoryMeaningful = false;
#else
constexpr bool kPeakMemoryMeaningful = true;
#endif
#else
constexpr bool kPeakMemoryMeaningful = true;
#endif

// Sets the process's peak of resident memory back to what it holds now.
bool resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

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

// Must stay the first test that makes a call: once loaded, the TLS library
// stays in the process.
TEST(SoapCall, APlainHttpCallLeavesTheTlsLibraryUnloaded)
{
    const auto tlsMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/plugins/tls/");
    };
    ASSERT_FALSE(tlsMapped()) << "a test before this one loaded the TLS library";
    FakeHttpServer server;
    server.answer(200, envelope("<return xsi:type=\"xsd:string\">Quito|12|lluvia|</return>"));
    ASSERT_TRUE(SoapCall(endpointAt(server.url()), getclima()).ok);
    // Qt makes its TLS back-end with the first TLS configuration, even an
    // empty one: several MB of every signed-in program on a plain-http site.
    EXPECT_FALSE(tlsMapped());
}

TEST(SoapCall, HttpStatusDecidesUnderBothRules)
{
    // The same good envelope with each status: only the status can fail it.
    // Past 599 it is no HTTP status at all.
    const std::pair<int, bool> cases[] = {{200, true},  {399, true},  {404, false},
                                          {500, false}, {599, false}, {600, false}};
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
    EXPECT_TRUE(sent.head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.port())))
        << sent.head.data();
    EXPECT_TRUE(sent.head.contains("\r\nContent-Length: " + QByteArray::number(sent.body.size())))
        << sent.head.data();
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

TEST(SoapCall, AServiceThatNeverEndsTheTlsHandshakeFailsAtTheTimeOut)
{
    // The time-out covers connecting and the handshake, not only the answer.
    FakeHttpServer server;
    server.stayQuiet();
    QElapsedTimer clock;
    clock.start();
    const LogCapture log("talmeno.soap");
    const SoapResult result = SoapCall(
        endpointAt(QString(server.url()).replace(QStringLiteral("http:"), QStringLiteral("https:")), 1),
        getclima());
    EXPECT_FALSE(result.ok);
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(log.text().contains(u"gave no answer within 1 s")) << log.text().toStdString();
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
    // A line break in the action would add headers of its own.
    SoapEndpoint breakInAction = endpointAt(server.url());
    breakInAction.actionPrefix = QStringLiteral("urn:x\r\nX-Injected: 1\r\nY: urn");
    EXPECT_FALSE(SoapCall(breakInAction, getclima()).ok);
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

TEST(SoapCallLimits, AnAnswerPastTheCapFailsAndIsNotReadToItsEnd)
{
    // 50 MiB of small elements, announced or not, and a chunked answer
    // without end; the call must stop each at the cap, not at the time-out.
    struct Case
    {
        const char *name;
        FakeHttpServer::Framing framing;
        qint64 pieces; // -1: without end
    };
    const Case cases[] = {
        {"announced length", FakeHttpServer::Framing::Length, 800},
        {"chunked", FakeHttpServer::Framing::Chunked, 800},
        {"chunked without end", FakeHttpServer::Framing::Chunked, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.stream(200, kReturnStart, smallElements(), c.pieces, kReturnEnd, c.framing);
        const LogCapture log("talmeno.soap");
        const SoapResult result = SoapCall(cappedAt(server.url(), kSmallCap), getclima());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, QString());
        EXPECT_TRUE(log.text().contains(QStringLiteral("longer than %1 bytes").arg(kSmallCap)))
            << log.text().toStdString();
        // Only the client's close ends an answer without end.
        if (c.pieces < 0)
            EXPECT_TRUE(testenv::waitUntil([&] { return server.streamsCutShort() == 1; }, 60000))
                << "written: " << server.bodyBytesWritten();
    }
}

TEST(SoapCallLimits, TheCapIsTheLongestAnswerRead)
{
    const int around = int(kReturnStart.size() + kReturnEnd.size());
    for (const auto framing : {FakeHttpServer::Framing::Length, FakeHttpServer::Framing::Chunked}) {
        for (const qint64 length : {kSmallCap, kSmallCap + 1}) {
            SCOPED_TRACE(testing::Message() << "framing " << int(framing) << " length " << length);
            const QByteArray value(length - around, 'A');
            FakeHttpServer server;
            server.stream(200, kReturnStart + value + kReturnEnd, {}, 0, {}, framing);
            const SoapResult result = SoapCall(cappedAt(server.url(), kSmallCap), getclima());
            EXPECT_EQ(result.ok, length == kSmallCap);
            EXPECT_EQ(result.text.size(), length == kSmallCap ? value.size() : 0);
        }
    }
}

TEST(SoapCallLimits, TheLargestRealAnswerFitsTheDefaultCap)
{
    // The background picture is the largest answer the service gives: 12 MiB
    // of Base64 is a picture of 9 MiB.
    const QByteArray picture = QByteArray("iVBORw0KGgoAAAANSUhEUgAA").repeated(512 * 1024);
    for (const auto framing : {FakeHttpServer::Framing::Length, FakeHttpServer::Framing::Chunked}) {
        SCOPED_TRACE(int(framing));
        FakeHttpServer server;
        server.stream(200, kReturnStart, picture, 1, kReturnEnd, framing);
        SoapEndpoint endpoint = endpointAt(server.url(), 60);
        ASSERT_EQ(endpoint.maxAnswerBytes, 16 * 1024 * 1024);
        const SoapResult result = SoapCall(endpoint, getclima());
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.text.size(), picture.size());
        EXPECT_TRUE(result.text == QLatin1String(picture));
    }
}

TEST(SoapCallLimits, ADeeplyNestedAnswerFailsWithoutBeingReadWhole)
{
    // 100000 levels in 700 KiB: a tree of it took the login 40 s and more.
    const QByteArray nested =
        QByteArray("<a>").repeated(100000) + "x" + QByteArray("</a>").repeated(100000);
    FakeHttpServer server;
    server.answer(200, kReturnStart + nested + kReturnEnd);
    const LogCapture log("talmeno.soap");
    const SoapResult result = SoapCall(cappedAt(server.url(), kSmallCap), getclima());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(log.text().contains(QStringLiteral("deeper than %1").arg(kSoapMaxAnswerDepth)))
        << log.text().toStdString();
}

TEST(SoapCallLimits, AFireAndForgetAnswerWithoutEndIsDroppedAtTheCap)
{
    FakeHttpServer server;
    server.stream(200, kReturnStart, smallElements(), -1, {}, FakeHttpServer::Framing::Chunked);
    const LogCapture log("talmeno.soap");
    SoapCall(cappedAt(server.url(), kSmallCap), talerror());
    EXPECT_TRUE(testenv::waitUntil([&] { return server.streamsCutShort() == 1; }, 60000));
    EXPECT_TRUE(SoapWaitForRequestsInFlight(10000));
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(log.text().contains(u"was dropped")) << log.text().toStdString();
}

TEST(SoapCallLimits, AFastAnswerWithoutEndLeavesMemoryBounded)
{
    // A server that writes as fast as loopback takes it: whatever it sends,
    // the process holds at most the cap and a small constant more, not what
    // a network layer reading ahead would pile up meanwhile.
    struct Case
    {
        const char *name;
        bool chunked;
        SoapRequest request;
    };
    const Case cases[] = {
        {"chunked", true, getclima()},
        {"closed by the server", false, getclima()},
        {"fire-and-forget", true, talerror()},
    };
    constexpr qint64 boundKb = (kSmallCap + 32 * 1024 * 1024) / 1024;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FloodingHttpServer server(kReturnStart, smallElements(), c.chunked);
        ASSERT_TRUE(resetPeakMemory());
        const qint64 before = statusKb("VmRSS");
        ASSERT_GT(before, 0);
        const LogCapture log("talmeno.soap");
        const SoapResult result = SoapCall(cappedAt(server.url(), kSmallCap), c.request);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(SoapWaitForRequestsInFlight(60000));
        EXPECT_TRUE(log.text().contains(u"longer than")) << log.text().toStdString();
        EXPECT_TRUE(testenv::waitUntil([&] { return server.clientWent(); }, 60000));
        const qint64 peak = statusKb("VmHWM");
        if (kPeakMemoryMeaningful) {
            EXPECT_LT(peak - before, boundKb)
                << "peak " << peak << " KiB, before " << before << " KiB; the server wrote "
                << server.bodyBytesWritten() << " bytes";
        }
    }
}

TEST(SoapCallHttp, AnswerHeadsAndFramings)
{
    // Answers as a server may frame them, and heads past each bound: a bad
    // one fails the call at once with its reason, never at the time-out.
    const QByteArray value = envelope("<return>v</return>");
    const QByteArray ok200 = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    const auto chunk = [](const QByteArray &data) {
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    };
    struct Case
    {
        const char *name;
        QByteArray raw;
        const char *reason; // nullptr: the call gives "v"
    };
    const Case cases[] = {
        {"length", ok200 + "Content-Length: " + QByteArray::number(value.size()) + "\r\n\r\n" + value,
         nullptr},
        {"HTTP/1.0 closed by the server", "HTTP/1.0 200 OK\r\n\r\n" + value, nullptr},
        {"chunked with an extension and a trailer",
         ok200 + "Transfer-Encoding: chunked\r\n\r\n" + chunk(value.left(10))
             + QByteArray::number(value.size() - 10, 16) + ";name=x\r\n" + value.mid(10)
             + "\r\n0\r\nX-Trailer: 1\r\n\r\n",
         nullptr},
        {"100 Continue first",
         "HTTP/1.1 100 Continue\r\n\r\n" + ok200 + "Content-Length: "
             + QByteArray::number(value.size()) + "\r\n\r\n" + value,
         nullptr},
        {"a status line past the bound", "HTTP/1.1 200 " + QByteArray(9000, 'K') + "\r\n\r\n" + value,
         "longer than 8192 bytes"},
        {"a header line past the bound", ok200 + "X: " + QByteArray(9000, 'x') + "\r\n\r\n" + value,
         "longer than 8192 bytes"},
        {"too many header lines", ok200 + QByteArray("X: y\r\n").repeated(120) + "\r\n" + value,
         "more than 100 lines"},
        {"a chunk-size line past the bound",
         ok200 + "Transfer-Encoding: chunked\r\n\r\n1;" + QByteArray(2000, 'e') + "\r\nx\r\n",
         "longer than 1024 bytes"},
        {"a chunk size that is not hex", ok200 + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
         "chunk size"},
        {"a chunk past the cap",
         ok200 + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(kSmallCap + 1, 16)
             + "\r\n" + value,
         "longer than 1048576 bytes"},
        {"a chunk longer than it said",
         ok200 + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", "does not end"},
        // Sizes that overflow, or nearly, when read without the bound.
        {"a chunk size of 16 hex digits",
         ok200 + "Transfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n" + value + "\r\n0\r\n\r\n",
         "chunk size"},
        {"a chunk size of 17 hex digits",
         ok200 + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n" + value
             + "\r\n0\r\n\r\n",
         "chunk size"},
        {"a chunk size of 20 hex digits, all f",
         ok200 + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray(20, 'f') + "\r\n" + value
             + "\r\n0\r\n\r\n",
         "chunk size"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", "not HTTP"},
        // A status outside 100-599 says nothing of how to read the rest.
        {"status 000",
         "HTTP/1.1 000 OK\r\nContent-Length: " + QByteArray::number(value.size()) + "\r\n\r\n"
             + value,
         "status 000 is not an HTTP status"},
        {"status 099", "HTTP/1.1 099\r\n\r\n" + value, "status 099 is not an HTTP status"},
        {"status 600", "HTTP/1.1 600 OK\r\n\r\n" + value, "status 600 is not an HTTP status"},
        {"status 999",
         "HTTP/1.1 999 OK\r\nContent-Length: " + QByteArray::number(value.size()) + "\r\n\r\n"
             + value,
         "status 999 is not an HTTP status"},
        {"two lengths", ok200 + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n" + value,
         "Content-Length"},
        {"closed before its length",
         ok200 + "Content-Length: " + QByteArray::number(value.size()) + "\r\n\r\n"
             + value.chopped(10),
         "closed before the answer's end"},
        {"an encoding not offered", ok200 + "Content-Encoding: gzip\r\n\r\n" + value, "encoded"},
        {"nothing at all", "", "without an answer"},
    };
    FakeHttpServer server;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.answerRaw(c.raw);
        const LogCapture log("talmeno.soap");
        const SoapResult result = SoapCall(cappedAt(server.url(), kSmallCap), getclima());
        EXPECT_EQ(result.ok, c.reason == nullptr) << log.text().toStdString();
        EXPECT_EQ(result.text, c.reason ? QString() : QStringLiteral("v"));
        if (c.reason)
            EXPECT_TRUE(log.text().contains(QLatin1String(c.reason))) << log.text().toStdString();
        else
            EXPECT_FALSE(log.text().contains(u"framing")) << log.text().toStdString();
    }
}

TEST(SoapCallHttp, AFramingBrokenAfterAWholeEnvelopeKeepsTheAnswerAndIsLogged)
{
    // The service has answered whole and may have acted on the request (a
    // document accepted): the call keeps the answer, under either status
    // rule, and the log names what broke after it.
    const QByteArray value = envelope("<return>v</return>");
    const QByteArray ok200 = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    const QByteArray chunked = ok200 + "Transfer-Encoding: chunked\r\n\r\n"
        + QByteArray::number(value.size(), 16) + "\r\n" + value + "\r\n";
    struct Case
    {
        const char *name;
        QByteArray raw;
        const char *fault;
    };
    const Case cases[] = {
        {"a length longer than the body",
         ok200 + "Content-Length: " + QByteArray::number(value.size() + 100) + "\r\n\r\n" + value,
         "closed before the answer's end"},
        {"chunked without its last chunk", chunked, "closed before the answer's end"},
        {"a bad chunk-size line after a good chunk", chunked + "zz\r\n", "chunk size"},
        {"a chunk-size line past its bound after a good chunk",
         chunked + QByteArray(2000, '0') + "\r\n", "longer than 1024 bytes"},
        {"a chunk that does not end where it said",
         ok200 + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(value.size(), 16)
             + "\r\n" + value + "xx\r\n0\r\n\r\n",
         "does not end"},
        {"100000 trailer lines",
         chunked + "0\r\n" + QByteArray("X-Trailer: 1\r\n").repeated(100000) + "\r\n",
         "trailer has more than 100 lines"},
    };
    FakeHttpServer server;
    for (const auto rule : {SoapRequest::StatusRule::S, SoapRequest::StatusRule::L}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(int(rule));
            server.answerRaw(c.raw);
            const LogCapture log("talmeno.soap");
            const SoapResult result = SoapCall(cappedAt(server.url(), kSmallCap), getclima(rule));
            EXPECT_TRUE(result.ok) << log.text().toStdString();
            EXPECT_EQ(result.text, QStringLiteral("v"));
            EXPECT_TRUE(log.text().contains(u"broke the HTTP framing after it")
                        && log.text().contains(QLatin1String(c.fault)))
                << log.text().toStdString();
        }
    }
}

TEST(SoapCallHttp, RedirectsAreFollowedAsTheNetworkLayerFollowedThem)
{
    // 307 and 308 post again; the others fetch the new place. A loop ends.
    FakeHttpServer target;
    target.answer(200, envelope("<return>moved</return>"));
    struct Case
    {
        int status;
        QByteArray method;
    };
    const Case cases[] = {{307, "POST"}, {308, "POST"}, {301, "GET"}, {302, "GET"}, {303, "GET"}};
    FakeHttpServer server;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        target.requests.clear();
        server.answerRaw("HTTP/1.1 " + QByteArray::number(c.status) + " Moved\r\nLocation: "
                         + target.url().toLatin1() + "/ws/new.php\r\nContent-Length: 0\r\n\r\n");
        const SoapResult result = SoapCall(endpointAt(server.url()), getclima());
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.text, QStringLiteral("moved"));
        ASSERT_EQ(target.requests.size(), 1);
        const FakeHttpServer::Request &sent = target.requests.first();
        EXPECT_TRUE(sent.head.startsWith(c.method + " /ws/new.php HTTP/1.1\r\n")) << sent.head.data();
        EXPECT_TRUE(sent.head.contains("\r\nSOAPAction: urn:talmeno:ws/getclima"));
        EXPECT_EQ(sent.body.isEmpty(), c.method == "GET");
    }

    const std::pair<QByteArray, const char *> refused[] = {
        {"/ws/again.php", "more than 50 times"},
        {"ftp://127.0.0.1/x", "unusable place"},
    };
    for (const auto &[location, reason] : refused) {
        SCOPED_TRACE(location.data());
        server.answerRaw("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n\r\n");
        const LogCapture log("talmeno.soap");
        EXPECT_FALSE(SoapCall(endpointAt(server.url()), getclima()).ok);
        EXPECT_TRUE(log.text().contains(QLatin1String(reason))) << log.text().toStdString();
    }
}

TEST(SoapCallHttp, TheUrlsUserInfoAnswersABasicChallengeOnce)
{
    FakeHttpServer server;
    server.answerRaw("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"ws\"\r\n"
                     "Content-Length: 0\r\n\r\n");
    const LogCapture log("talmeno.soap");
    const QString url =
        QString(server.url()).replace(QStringLiteral("http://"), QStringLiteral("http://ws:s3cret@"));
    EXPECT_FALSE(SoapCall(endpointAt(url), getclima()).ok);
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_FALSE(server.requests[0].head.contains("Authorization"));
    EXPECT_TRUE(server.requests[1].head.contains(
        "\r\nAuthorization: Basic " + QByteArray("ws:s3cret").toBase64() + "\r\n"));
    EXPECT_TRUE(log.text().contains(u"401"));
    EXPECT_FALSE(log.text().contains(u"s3cret"));
}

TEST(SoapCallHttp, AnApplicationProxyTakesThePlainRequest)
{
    // As the network layer did: an HTTP proxy gets the whole URL in the
    // request line and answers for the service.
    FakeHttpServer proxy;
    proxy.answer(200, envelope("<return>via proxy</return>"));
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    const SoapResult result =
        SoapCall(endpointAt(QStringLiteral("http://ws.talmeno.invalid:8080")), getclima());
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, QStringLiteral("via proxy"));
    ASSERT_EQ(proxy.requests.size(), 1);
    EXPECT_TRUE(proxy.requests.first().head.startsWith(
        "POST http://ws.talmeno.invalid:8080/ws/rezaridav.php HTTP/1.1\r\n"
        "Host: ws.talmeno.invalid:8080\r\n"))
        << proxy.requests.first().head.data();
}

TEST(SoapAnswerReader, NestingUpToTheBoundIsRead)
{
    // The envelope, the body and the response take three levels.
    for (const int depth : {kSoapMaxAnswerDepth, kSoapMaxAnswerDepth + 1}) {
        SCOPED_TRACE(depth);
        const int inner = depth - 4; // below the return element
        const QByteArray answer = kReturnStart + QByteArray("<a>").repeated(inner) + "v"
            + QByteArray("</a>").repeated(inner) + kReturnEnd;
        QString text;
        EXPECT_EQ(SoapAnswerText(answer, &text), depth == kSoapMaxAnswerDepth);
        EXPECT_EQ(text, depth == kSoapMaxAnswerDepth ? QStringLiteral("v") : QString());
    }
}

TEST(SoapAnswerReader, PiecesOfAnyLengthGiveTheResultOfTheWhole)
{
    // The answer arrives in pieces cut anywhere, even inside a name, an
    // entity or a character of two bytes.
    struct Case
    {
        const char *name;
        QByteArray answer;
        bool ok;
        QString text;
    };
    const Case cases[] = {
        {"entities and accents", envelope("<return>Pe\xc3\xb1\xc3\xb3n &amp; &#233;l &lt;b&gt;</return>"),
         true, QStringLiteral("Peñón & él <b>")},
        {"spacing and a header before the body",
         kEnvelopeStart + "\n <SOAP-ENV:Header><h>no</h></SOAP-ENV:Header>\n <SOAP-ENV:Body>\n  "
                          "<r>\n   <return>x y</return>\n  </r>\n </SOAP-ENV:Body>\n"
                          "</SOAP-ENV:Envelope>\n",
         true, QStringLiteral("x y")},
        {"CDATA", envelope("<return><![CDATA[a<b>&c]]></return>"), true,
         QStringLiteral("a<b>&c")},
        {"text of nested elements", envelope("<return>a<b>b<c>c</c></b> d</return>"), true,
         QStringLiteral("abc d")},
        {"a text of 100 KiB", envelope("<return>" + QByteArray(100 * 1024, 'Z') + "</return>"),
         true, QString(100 * 1024, u'Z')},
        {"cut after the value", kReturnStart + "1" + kReturnEnd.left(30), false, {}},
        {"something after the envelope", envelope("<return>1</return>") + "<x/>", false, {}},
        {"a document type declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaa\">]>" + envelope("<return>&a;</return>"),
         false, {}},
        {"an undeclared entity", envelope("<return>&nbsp;</return>"), false, {}},
    };
    for (const Case &c : cases) {
        for (const qsizetype size : {qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(4096),
                                     c.answer.size()}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << size);
            SoapAnswerReader reader;
            for (qsizetype at = 0; at < c.answer.size(); at += size)
                reader.addData(c.answer.mid(at, size));
            QString text;
            EXPECT_EQ(reader.finish(&text), c.ok) << reader.why().toStdString();
            EXPECT_EQ(text, c.text);
        }
    }
}

