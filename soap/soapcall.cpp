#include "soap/soapcall.h"

#include "soap/soapanswer.h"
#include "soap/soaptls.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>

Q_LOGGING_CATEGORY(lcSoap, "talmeno.soap", QtInfoMsg)

namespace {

int g_waiting = 0; // synchronous calls inside their event loop
int g_inFlight = 0; // fire-and-forget requests not yet finished

constexpr int kDefaultTimeoutSeconds = 30;

// What the network layer is asked to hold of an answer not read yet. Qt
// 6.4's network thread does not always keep to it against a fast peer: the
// cap, checked as each piece arrives, is what ends such an answer.
constexpr qint64 kReadBufferBytes = 64 * 1024;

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
    if (end <= start)
        return text;
    const qsizetype at = text.lastIndexOf(u'@', end - 1);
    if (at < start)
        return text;
    return text.left(start) + text.mid(at + 1);
}

// The reply's error text; it names the URL as asked for, user info and all.
QString errorText(const QNetworkReply *reply)
{
    QString text = reply->errorString();
    for (const QUrl &url : {reply->request().url(), reply->url()}) {
        for (const auto form : {QUrl::PrettyDecoded, QUrl::FullyEncoded, QUrl::FullyDecoded}) {
            const QString userInfo = url.userInfo(form);
            if (!userInfo.isEmpty())
                text.replace(userInfo + u'@', QString());
        }
    }
    return text;
}

// The number the request object of the Windows HTTP stack would give in
// place of a status when the exchange itself failed.
int transportStatus(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return SoapStatus::NameNotResolved;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return SoapStatus::Timeout;
    case QNetworkReply::RemoteHostClosedError:
        return SoapStatus::ConnectionAborted;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return SoapStatus::CannotConnect;
    case QNetworkReply::SslHandshakeFailedError:
        return SoapStatus::SecureFailure;
    default:
        return SoapStatus::InvalidServerResponse;
    }
}

int replyStatus(QNetworkReply *reply)
{
    const QVariant http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (http.isValid() && http.toInt() > 0)
        return http.toInt();
    return transportStatus(reply->error());
}

QNetworkRequest networkRequest(const QUrl &url, const SoapEndpoint &endpoint,
                               const SoapRequest &request, const QSslConfiguration &tls)
{
    QNetworkRequest network(url);
    network.setRawHeader("Content-Type", "text/xml; charset=utf-8");
    network.setRawHeader("SOAPAction", SoapActionText(endpoint, request).toUtf8());
    if (url.scheme() == u"https")
        network.setSslConfiguration(tls);
    return network;
}

qint64 answerCap(const SoapEndpoint &endpoint)
{
    return endpoint.maxAnswerBytes > 0 ? endpoint.maxAnswerBytes : kSoapDefaultMaxAnswerBytes;
}

// Takes in a reply's answer as it arrives, piece by piece into the reader
// (none: the answer is dropped unread), and stops the reply at the first
// bound it passes: more than cap bytes, or an answer that can give no result.
class AnswerIntake
{
public:
    AnswerIntake(QNetworkReply *reply, qint64 cap, SoapAnswerReader *reader)
        : m_reply(reply)
        , m_cap(cap)
        , m_reader(reader)
    {
        reply->setReadBufferSize(kReadBufferBytes);
        m_connections = {
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                             [this] { checkLength(); }),
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { take(); }),
        };
    }
    ~AnswerIntake()
    {
        for (const QMetaObject::Connection &c : m_connections)
            QObject::disconnect(c);
    }
    AnswerIntake(const AnswerIntake &) = delete;
    AnswerIntake &operator=(const AnswerIntake &) = delete;

    // Reads what arrived and was not read yet.
    void take()
    {
        while (!m_stopped && m_reply->bytesAvailable() > 0) {
            const QByteArray piece = m_reply->read(kReadBufferBytes);
            if (piece.isEmpty())
                break;
            m_received += piece.size();
            if (m_received > m_cap) {
                m_tooLarge = true;
                stop();
            } else if (m_reader) {
                m_reader->addData(piece);
                if (m_reader->failed())
                    stop();
            }
        }
    }

    bool tooLarge() const { return m_tooLarge; }
    qint64 cap() const { return m_cap; }

private:
    // A declared length past the cap is refused before a byte of it is read.
    void checkLength()
    {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!m_stopped && length.isValid() && length.toLongLong() > m_cap) {
            m_tooLarge = true;
            stop();
        }
    }

    void stop()
    {
        m_stopped = true;
        if (!m_reply->isFinished())
            m_reply->abort();
    }

    QNetworkReply *m_reply;
    qint64 m_cap;
    SoapAnswerReader *m_reader;
    qint64 m_received = 0;
    bool m_tooLarge = false;
    bool m_stopped = false;
    QList<QMetaObject::Connection> m_connections;
};

// Certificate errors are never ignored: they end the exchange, and the log
// says what was wrong with the certificate.
void logCertificateErrors(QNetworkReply *reply, const QString &method, const QUrl &url)
{
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [method, url](const QList<QSslError> &errors) {
                         QStringList reasons;
                         for (const QSslError &e : errors)
                             reasons << e.errorString();
                         qCInfo(lcSoap).noquote()
                             << method << "to" << printable(url)
                             << "refused: the service's certificate does not verify:"
                             << reasons.join(QLatin1String("; "));
                     });
}

int timeoutMs(const SoapEndpoint &endpoint)
{
    // A timer holds at most an int of milliseconds; more would wrap round.
    constexpr int maxSeconds = std::numeric_limits<int>::max() / 1000;
    const int seconds =
        endpoint.timeoutSeconds > 0 ? endpoint.timeoutSeconds : kDefaultTimeoutSeconds;
    return std::min(seconds, maxSeconds) * 1000;
}

// Sends and forgets: the request and its manager live under the application
// object until the answer arrives or the time-out passes. The answer is
// dropped unread, and the exchange stops past the answer cap.
void sendAndForget(const QUrl &url, const SoapEndpoint &endpoint, const SoapRequest &request,
                   const QByteArray &body, const QSslConfiguration &tls)
{
    auto *holder = new QObject(QCoreApplication::instance());
    auto *manager = new QNetworkAccessManager(holder);
    QNetworkReply *reply = manager->post(networkRequest(url, endpoint, request, tls), body);
    ++g_inFlight;
    logCertificateErrors(reply, request.method, url);
    auto intake = std::make_shared<AnswerIntake>(reply, answerCap(endpoint), nullptr);

    auto *timer = new QTimer(holder);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] { reply->abort(); });
    timer->start(timeoutMs(endpoint));

    const QString method = request.method;
    QObject::connect(reply, &QNetworkReply::finished, holder,
                     [holder, reply, timer, method, url, intake] {
        timer->stop();
        --g_inFlight;
        if (intake->tooLarge())
            qCInfo(lcSoap).noquote() << method << "delivered to" << printable(url)
                                     << "; its answer, longer than" << intake->cap()
                                     << "bytes, was dropped";
        else if (reply->error() == QNetworkReply::NoError)
            qCDebug(lcSoap).noquote() << method << "delivered to" << printable(url);
        else
            qCInfo(lcSoap).noquote()
                << method << "to" << printable(url) << "was not delivered:" << replyStatus(reply)
                << errorText(reply);
        holder->deleteLater();
    });
}

} // namespace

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

QString SoapActionText(const SoapEndpoint &endpoint, const SoapRequest &request)
{
    if (request.actionForm == SoapRequest::ActionForm::Full)
        return endpoint.serviceNamespace + u'/' + request.method;
    return endpoint.actionPrefix + u'/' + request.method;
}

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

SoapResult SoapCall(const SoapEndpoint &endpoint, const SoapRequest &request)
{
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

    QSslConfiguration tls;
    if (url.scheme() == u"https") {
        QString error;
        if (!SoapTlsConfiguration(endpoint.caFile, &tls, &error)) {
            qCInfo(lcSoap).noquote() << request.method << "not sent to" << printable(url)
                                     << "over https:" << error;
            return {};
        }
    }

    if (request.mode == SoapRequest::Mode::FireAndForget) {
        sendAndForget(url, endpoint, request, body, tls);
        return {};
    }

    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.post(networkRequest(url, endpoint, request, tls), body));
    logCertificateErrors(reply.get(), request.method, url);
    SoapAnswerReader reader;
    AnswerIntake intake(reply.get(), answerCap(endpoint), &reader);
    bool timedOut = false;
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Work started inside the loop (another timer's) can hold it past the
        // time-out after the answer came; only a missing answer is a time-out.
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs(endpoint));
        ++g_waiting;
        loop.exec();
        --g_waiting;
        if (!reply->isFinished()) {
            timedOut = true;
            reply->abort();
        }
    }
    if (timedOut) {
        qCInfo(lcSoap).noquote() << request.method << "to" << printable(url)
                                 << "gave no answer within" << timeoutMs(endpoint) / 1000 << "s";
        return {};
    }

    intake.take();
    if (intake.tooLarge()) {
        qCInfo(lcSoap).noquote() << request.method << "to" << printable(url)
                                 << "failed: the answer is longer than" << intake.cap()
                                 << "bytes; reading stopped there";
        return {};
    }
    const int status = replyStatus(reply.get());
    if (!SoapStatusPasses(request.statusRule, status)) {
        qCInfo(lcSoap).noquote() << request.method << "to" << printable(url) << "failed: status"
                                 << status << errorText(reply.get());
        return {};
    }
    SoapResult result;
    // A failed exchange passes some status rules; its answer is empty.
    const bool exchangeFailed = !reader.failed() && reply->error() != QNetworkReply::NoError;
    if (!reader.finish(&result.text)) {
        const QString why = exchangeFailed ? errorText(reply.get()) : reader.why();
        qCInfo(lcSoap).noquote() << request.method << "to" << printable(url) << "status" << status
                                 << "gave no usable answer:" << why;
        result.text.clear();
        return {};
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
