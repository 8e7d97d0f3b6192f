/*
 * Builds SOAP 1.1 requests for the service and sends each one through a SoapHttpExchange, either
 * waiting for the answer in a local event loop or letting the exchange run on its own. Before
 * anything goes out, SoapCall checks the URL, that the request parses as XML, the TLS setup and
 * the header values; a failure at any of these only logs and returns an empty result. A
 * synchronous call hands a SoapAnswerReader to the exchange so the answer is parsed as it arrives,
 * then applies the request's status rule and takes the reader's result. Two file-wide counters
 * track calls waiting in their loop and fire-and-forget requests still running; the functions at
 * the end report and wait on them.
 */
#include "soap/soapcall.h"

#include "soap/soapanswer.h"
#include "soap/soaphttp.h"
#include "soap/soaptls.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>

// Defaults to info level, so the debug lines (a fire-and-forget request delivered, the parse
// reason in SoapAnswerText) stay hidden unless the category is enabled.
Q_LOGGING_CATEGORY(lcSoap, "talmeno.soap", QtInfoMsg)

namespace {

// Raised and lowered around loop.exec in SoapCall; read by SoapCallsWaiting.
int g_waiting = 0; // synchronous calls inside their event loop
// Raised in sendAndForget and lowered in that exchange's finished handler, which runs once per
// exchange.
int g_inFlight = 0; // fire-and-forget requests not yet finished

// Used when the endpoint's timeoutSeconds is zero or negative.
constexpr int kDefaultTimeoutSeconds = 30;

// Escapes &, < and > everywhere, and the double quote only in attribute values, because the
// namespace is written between double quotes. Example: a"<b becomes a&quot;&lt;b as an attribute
// and a"&lt;b as text.
void appendEscaped(QString *out, const QString &text, bool attribute)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            *out += QLatin1String("&amp;");
            break;
        case u'<':
            *out += QLatin1String("&lt;");
            break;
        case u'>':
            *out += QLatin1String("&gt;");
            break;
        case u'"':
            if (attribute) {
                *out += QLatin1String("&quot;");
                break;
            }
            // Outside an attribute a double quote falls through and is appended unchanged.
            Q_FALLTHROUGH();
        default:
            *out += c;
        }
    }
}

QString requestNamespace(const SoapEndpoint &endpoint, const SoapRequest &request)
{
    if (request.namespaceForm == SoapRequest::NamespaceForm::Slashed)
        return endpoint.serviceNamespace + u'/';
    return endpoint.serviceNamespace;
}

QUrl requestUrl(const SoapEndpoint &endpoint, const SoapRequest &request)
{
    QString base = endpoint.serviceUrl.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + request.endpointPath, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != u"http" && url.scheme() != u"https"))
        return {};
    return url;
}

QString printable(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

// The service URL as written, without its user info: that may hold a password.
QString printableText(const QString &text)
{
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = text.size();
    for (const QChar c : {u'/', u'?', u'#'}) {
        const qsizetype at = text.indexOf(c, start);
        if (at >= 0)
            end = std::min(end, at);
    }
    // An empty authority has no user info to remove.
    if (end <= start)
        return text;
    const qsizetype at = text.lastIndexOf(u'@', end - 1);
    if (at < start)
        return text;
    return text.left(start) + text.mid(at + 1);
}

// A zero or negative endpoint value means the 16 MiB default.
qint64 answerCap(const SoapEndpoint &endpoint)
{
    return endpoint.maxAnswerBytes > 0 ? endpoint.maxAnswerBytes : kSoapDefaultMaxAnswerBytes;
}

// Holds only what the request itself supplies; the exchange adds Host, Content-Length and
// Connection when it writes the head.
SoapHttpExchange::Post postOf(const QUrl &url, const SoapEndpoint &endpoint,
                              const SoapRequest &request, const QByteArray &body,
                              const std::optional<QSslConfiguration> &tls)
{
    SoapHttpExchange::Post post;
    post.url = url;
    post.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                    {"SOAPAction", SoapActionText(endpoint, request).toUtf8()}};
    post.body = body;
    post.tls = tls;
    post.cap = answerCap(endpoint);
    return post;
}

// Certificate errors are never ignored: they end the exchange, and the log
// says what was wrong with the certificate.
void logCertificateErrors(SoapHttpExchange *exchange, const QString &method)
{
    // The exchange is also the connection's context, so the lambda is dropped together with the
    // exchange.
    QObject::connect(exchange, &SoapHttpExchange::sslErrors, exchange,
                     [exchange, method](const QList<QSslError> &errors) {
                         QStringList reasons;
                         for (const QSslError &e : errors)
                             reasons << e.errorString();
                         qCInfo(lcSoap).noquote()
                             << method << "to" << printable(exchange->url())
                             << "refused: the service's certificate does not verify:"
                             << reasons.join(QLatin1String("; "));
                     });
}

// Example: timeoutSeconds 0 gives 30 s, so 30000 ms; 5000000 s is clamped to 2147483 s, so
// 2147483000 ms, which still fits an int.
int timeoutMs(const SoapEndpoint &endpoint)
{
    // A timer holds at most an int of milliseconds; more would wrap round.
    constexpr int maxSeconds = std::numeric_limits<int>::max() / 1000;
    const int seconds =
        endpoint.timeoutSeconds > 0 ? endpoint.timeoutSeconds : kDefaultTimeoutSeconds;
    return std::min(seconds, maxSeconds) * 1000;
}

// Sends and forgets: the exchange lives under the application object until
// the answer arrives or the time-out passes. The answer is dropped unread,
// and the exchange stops past the answer cap.
void sendAndForget(SoapHttpExchange::Post post, const SoapEndpoint &endpoint,
                   const SoapRequest &request)
{
    // The URL and cap are copied out before post is moved into the exchange, because the finished
    // handler still needs them.
    const QUrl url = post.url;
    const qint64 cap = post.cap;
    // No reader is given, so body bytes are counted against the cap but never parsed. With the
    // application object as parent, an exchange still running at shutdown is deleted along with
    // it.
    auto *exchange = new SoapHttpExchange(std::move(post), nullptr, QCoreApplication::instance());
    ++g_inFlight;
    logCertificateErrors(exchange, request.method);

    // As a child of the exchange, the timer is deleted with it. On time-out, abort fails the
    // exchange with the Timeout status, which emits finished, so the same handler lowers the
    // count.
    auto *timer = new QTimer(exchange);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, exchange, &SoapHttpExchange::abort);
    timer->start(timeoutMs(endpoint));

    const QString method = request.method;
    QObject::connect(exchange, &SoapHttpExchange::finished, exchange,
                     [exchange, timer, method, url, cap] {
        timer->stop();
        --g_inFlight;
        if (exchange->tooLarge())
            qCInfo(lcSoap).noquote() << method << "delivered to" << printable(url)
                                     << "; its answer, longer than" << cap
                                     << "bytes, was dropped";
        else if (exchange->errorString().isEmpty())
            qCDebug(lcSoap).noquote() << method << "delivered to" << printable(url);
        else
            qCInfo(lcSoap).noquote()
                << method << "to" << printable(url) << "was not delivered:" << exchange->status()
                << exchange->errorString();
        // Deferred, because this runs inside the exchange's own signal.
        exchange->deleteLater();
    });
    // Started only after every connection is in place, so a finish raised during start still
    // reaches the handler.
    exchange->start();
}

} // namespace

// Method and parameter names are written as given, without escaping; SoapCall parses the result
// and does not send it when a name breaks the XML. Values are escaped as text, e.g. ("city",
// "A&B") gives <city>A&amp;B</city>.
QByteArray SoapRequestText(const SoapEndpoint &endpoint, const SoapRequest &request)
{
    QString text;
    text.reserve(512);
    text += QLatin1String("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<soap:Envelope"
                          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                          " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
                          " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                          "<soap:Body>");
    text += u'<' + request.method + QLatin1String(" xmlns=\"");
    appendEscaped(&text, requestNamespace(endpoint, request), true);
    text += QLatin1String("\">");
    for (const auto &[name, value] : request.parameters) {
        text += u'<' + name + u'>';
        appendEscaped(&text, value, false);
        text += QLatin1String("</") + name + u'>';
    }
    text += QLatin1String("</") + request.method + QLatin1String("></soap:Body></soap:Envelope>");
    return text.toUtf8();
}

// Full: serviceNamespace + "/" + method (talerror gives "<namespace>/talerror"); Short:
// actionPrefix + "/" + method.
QString SoapActionText(const SoapEndpoint &endpoint, const SoapRequest &request)
{
    if (request.actionForm == SoapRequest::ActionForm::Full)
        return endpoint.serviceNamespace + u'/' + request.method;
    return endpoint.actionPrefix + u'/' + request.method;
}

// Example under rule S: 500 and 12007 fail, while 12002 passes and then fails for lack of an
// answer. Under L, every SoapStatus code fails, because all of them are above 12000. Under None,
// every status passes.
bool SoapStatusPasses(SoapRequest::StatusRule rule, int status)
{
    const bool httpError = status >= 400 && status <= 599;
    switch (rule) {
    case SoapRequest::StatusRule::S:
        return !httpError && status != SoapStatus::NameNotResolved;
    case SoapRequest::StatusRule::L:
        return !httpError && status <= 12000;
    case SoapRequest::StatusRule::None:
        break;
    }
    return true;
}

// The whole answer is given in one piece; why the answer is unusable is logged only at debug
// level.
bool SoapAnswerText(const QByteArray &answer, QString *text)
{
    SoapAnswerReader reader;
    reader.addData(answer);
    if (!reader.finish(text)) {
        qCDebug(lcSoap).noquote() << reader.why();
        return false;
    }
    return true;
}

// rcvxml is sent to /ws/wsedoc.php and every other name to /ws/rezaridav.php. talerror becomes
// fire-and-forget with the slashed namespace, the full action and no status rule, and tallog takes
// rule L. Any other name, including an unknown one, keeps the struct's defaults.
SoapRequest SoapRequestFor(const QString &method)
{
    SoapRequest request;
    request.method = method;
    request.endpointPath = method == u"rcvxml" ? QStringLiteral("/ws/wsedoc.php")
                                               : QStringLiteral("/ws/rezaridav.php");
    if (method == u"talerror") {
        request.namespaceForm = SoapRequest::NamespaceForm::Slashed;
        request.actionForm = SoapRequest::ActionForm::Full;
        request.mode = SoapRequest::Mode::FireAndForget;
        request.statusRule = SoapRequest::StatusRule::None;
    } else if (method == u"tallog") {
        request.statusRule = SoapRequest::StatusRule::L;
    }
    return request;
}

// Every failure path returns a default SoapResult (ok false, empty text). A fire-and-forget
// request also returns ok false, even after it has been sent.
SoapResult SoapCall(const SoapEndpoint &endpoint, const SoapRequest &request)
{
    // Both modes need it: a synchronous call runs an event loop, and a fire-and-forget exchange is
    // parented to the application object.
    if (!QCoreApplication::instance()) {
        qCWarning(lcSoap) << "no application object; cannot send" << request.method;
        return {};
    }
    const QUrl url = requestUrl(endpoint, request);
    if (url.isEmpty()) {
        qCInfo(lcSoap).noquote() << request.method << "not sent: the service URL"
                                 << printableText(endpoint.serviceUrl)
                                 << "is not a usable HTTP URL";
        return {};
    }
    const QByteArray body = SoapRequestText(endpoint, request);
    {
        // A request that is not well-formed XML would only be refused by
        // the service; it is not sent at all.
        QDomDocument check;
        QString error;
        if (!check.setContent(body, false, &error)) {
            qCInfo(lcSoap).noquote()
                << request.method << "not sent: the request is not XML:" << error;
            return {};
        }
    }

    // Stays empty for http. For https, emplace creates the configuration in place for
    // SoapTlsConfiguration to fill.
    std::optional<QSslConfiguration> tls;
    if (url.scheme() == u"https") {
        QString error;
        if (!SoapTlsConfiguration(endpoint.caFile, &tls.emplace(), &error)) {
            qCInfo(lcSoap).noquote() << request.method << "not sent to" << printable(url)
                                     << "over https:" << error;
            return {};
        }
    }

    SoapHttpExchange::Post post = postOf(url, endpoint, request, body, tls);
    // The SOAPAction value is built from the method name and endpoint strings, so it can carry a
    // CR or LF.
    for (const auto &header : post.headers) {
        // A line break in a header would write headers of its own choosing.
        if (header.second.contains('\r') || header.second.contains('\n')) {
            qCInfo(lcSoap).noquote() << request.method << "not sent: its" << header.first
                                     << "header holds a line break";
            return {};
        }
    }
    // Comes after every check, so a request refused above is not sent in either mode.
    if (request.mode == SoapRequest::Mode::FireAndForget) {
        sendAndForget(std::move(post), endpoint, request);
        return {};
    }

    // Declared before the exchange, so it outlives it; the exchange feeds body pieces to it while
    // they arrive.
    SoapAnswerReader reader;
    SoapHttpExchange exchange(std::move(post), &reader);
    logCertificateErrors(&exchange, request.method);
    exchange.start();
    bool timedOut = false;
    // start can already have finished the exchange, for example on a connect error; then no loop
    // is run.
    if (!exchange.isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&exchange, &SoapHttpExchange::finished, &loop, &QEventLoop::quit);
        // Work started inside the loop (another timer's) can hold it past the
        // time-out after the answer came; only a missing answer is a time-out.
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs(endpoint));
        // Counted only while the loop runs, which is when a timer or a click can re-enter code
        // that calls SoapCall.
        ++g_waiting;
        loop.exec();
        --g_waiting;
        if (!exchange.isFinished()) {
            timedOut = true;
            // abort fails the exchange with the Timeout status; timedOut makes the call return
            // without looking at it.
            exchange.abort();
        }
    }
    if (timedOut) {
        qCInfo(lcSoap).noquote() << request.method << "to" << printable(url)
                                 << "gave no answer within" << timeoutMs(endpoint) / 1000 << "s";
        return {};
    }

    // Checked before the status, because a cap failure keeps the service's own status, which may
    // pass the rule.
    if (exchange.tooLarge()) {
        qCInfo(lcSoap).noquote() << request.method << "to" << printable(url)
                                 << "failed: the answer is longer than" << answerCap(endpoint)
                                 << "bytes; reading stopped there";
        return {};
    }
    // Either the service's HTTP status or one of the SoapStatus transport codes.
    const int status = exchange.status();
    if (!SoapStatusPasses(request.statusRule, status)) {
        qCInfo(lcSoap).noquote() << request.method << "to" << printable(url) << "failed: status"
                                 << status << exchange.errorString();
        return {};
    }
    SoapResult result;
    // A failed exchange passes some status rules; its answer is empty.
    const bool exchangeFailed = !reader.failed() && !exchange.errorString().isEmpty();
    if (!reader.finish(&result.text)) {
        const QString why = exchangeFailed ? exchange.errorString() : reader.why();
        qCInfo(lcSoap).noquote() << request.method << "to" << printable(url) << "status" << status
                                 << "gave no usable answer:" << why;
        result.text.clear();
        return {};
    }
    if (exchange.failed()) {
        // The service has sent its whole answer, and may have acted on the
        // request already (a document accepted): failing the call would
        // send it again.
        qCWarning(lcSoap).noquote()
            << request.method << "to" << printable(url)
            << "answered with a whole envelope but broke the HTTP framing after it ("
                + exchange.errorString() + "); the answer is used";
    }
    result.ok = true;
    return result;
}

int SoapCallsWaiting()
{
    return g_waiting;
}

int SoapRequestsInFlight()
{
    return g_inFlight;
}

// Runs short loops of 20 ms at most and 1 ms at least, so the deadline is checked often while the
// exchanges' socket and timer events are processed. Example: 50 ms left gives a 20 ms turn and 3
// ms left gives 3 ms. A negative msecs makes a deadline that never expires; its remaining time of
// -1 then gives 1 ms turns.
bool SoapWaitForRequestsInFlight(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (g_inFlight > 0 && !deadline.hasExpired() && QCoreApplication::instance()) {
        QEventLoop loop;
        QTimer::singleShot(qMin<qint64>(20, qMax<qint64>(1, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
    return g_inFlight == 0;
}
