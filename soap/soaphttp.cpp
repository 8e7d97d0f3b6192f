/*
 * Runs one HTTP/1.1 request over a raw TCP or TLS socket and reads the answer as a state machine:
 * connect, send the head and body, then read the status line, the headers, and a body framed by
 * length, by chunks or by the connection's close. readInput drives each stage from whatever the
 * socket holds, passes body pieces to an optional SoapAnswerReader and stops at the cap. Redirects
 * and Basic challenges restart the exchange through connectTo, which resets the state kept for
 * each answer. Every ending goes through finish, which closes the socket and emits finished once;
 * fail records a status and a reason first.
 */
#include "soap/soaphttp.h"

#include "soap/soapanswer.h"
#include "soap/soapcall.h"
#include "soap/soaphttphead.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslSocket>

#include <algorithm>

namespace {

// Pieces handed to the parser at a time: the event loop runs between them.
constexpr qint64 kPieceBytes = 16 * 1024;
// 1xx answers before the real one.
constexpr int kMaxInterimAnswers = 10;

// Only these statuses, and only with a Location header, are followed; 300 and 304 are read as
// answers.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307
        || status == 308;
}

int defaultPort(const QUrl &url)
{
    return url.scheme() == u"https" ? 443 : 80;
}

// The proxy Qt's settings name for the URL: an HTTP proxy takes a plain
// request as it is and tunnels an encrypted one; any other is a tunnel.
QNetworkProxy proxyFor(const QUrl &url)
{
    // A caching HTTP proxy is used only for plain http, as a plain HTTP proxy; for https it is
    // skipped and the next entry tried. When the list has nothing usable, the connection is
    // direct.
    for (const QNetworkProxy &proxy :
         QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        case QNetworkProxy::HttpCachingProxy:
            if (url.scheme() == u"http") {
                QNetworkProxy http = proxy;
                http.setType(QNetworkProxy::HttpProxy);
                return http;
            }
            break;
        default:
            break;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// An IPv6 literal is bracketed and a port that is not the scheme's default is added: host ::1 on
// 8080 gives "[::1]:8080", while https on 443 gives just the host.
QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != defaultPort(url))
        host += ':' + QByteArray::number(url.port());
    return host;
}

// Example: user "a" and password "b" give "Basic YTpi".
QByteArray basicCredentials(const QString &user, const QString &password)
{
    return "Basic " + (user + u':' + password).toUtf8().toBase64();
}

// Any error not listed is reported as CannotConnect.
int transportStatus(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return SoapStatus::NameNotResolved;
    case QAbstractSocket::SocketTimeoutError:
        return SoapStatus::Timeout;
    case QAbstractSocket::RemoteHostClosedError:
        return SoapStatus::ConnectionAborted;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return SoapStatus::SecureFailure;
    default:
        return SoapStatus::CannotConnect;
    }
}

} // namespace

SoapHttpExchange::SoapHttpExchange(Post post, SoapAnswerReader *reader, QObject *parent)
    : QObject(parent)
    , m_post(std::move(post))
    , m_reader(reader)
    , m_url(m_post.url)
{
}

// Disconnecting first keeps the socket's abort from calling back into an object that is being
// destroyed, for example through onDisconnected.
SoapHttpExchange::~SoapHttpExchange()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void SoapHttpExchange::start()
{
    connectTo(m_url);
}

// Does nothing once the exchange has finished; otherwise it ends with the Timeout status.
void SoapHttpExchange::abort()
{
    if (!m_finished)
        fail(SoapStatus::Timeout, QStringLiteral("the exchange was given up"));
}

// The old socket is disconnected and aborted before its deferred deletion, so its late signals
// never reach this exchange. The state kept for each answer is reset here, while m_redirects,
// m_method, m_sendBody and m_authorization carry over into the restart.
void SoapHttpExchange::connectTo(const QUrl &url)
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_url = url;
    m_stage = Stage::Connecting;
    m_framing = Framing::None;
    m_headLines = 0;
    m_interim = 0;
    m_received = 0;
    m_head = {};
    m_answerBegun = false;
    m_status = 0;

    const bool https = url.scheme() == u"https";
    const QNetworkProxy proxy = proxyFor(url);
    // Only plain http goes through an HTTP proxy directly, with the absolute URL as the request
    // target. For https the proxy is set on the socket, which tunnels through it.
    m_viaHttpProxy = !https && proxy.type() == QNetworkProxy::HttpProxy;
    m_proxyCredentials = m_viaHttpProxy && !proxy.user().isEmpty()
        ? basicCredentials(proxy.user(), proxy.password())
        : QByteArray();

    QSslSocket *tls = nullptr;
    if (https) {
        tls = new QSslSocket(this);
        tls->setSslConfiguration(m_post.tls.value_or(QSslConfiguration()));
        tls->setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Never ignored: the handshake fails, and the caller logs the reasons.
        connect(tls, &QSslSocket::sslErrors, this, &SoapHttpExchange::sslErrors);
        // Over TLS the request waits for the handshake to finish, not just for the TCP connection.
        connect(tls, &QSslSocket::encrypted, this, &SoapHttpExchange::sendRequest);
        m_socket = tls;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &SoapHttpExchange::sendRequest);
    }
    // Limits how much the socket buffers ahead of the parser.
    m_socket->setReadBufferSize(kSoapSocketBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &SoapHttpExchange::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &SoapHttpExchange::onDisconnected);
    // After the request has gone, a remote close is left to onDisconnected, which reads what
    // remains and decides whether it ends the answer. Once a status line has been read, the
    // service's status is kept over the transport code.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // The close is read as the end of the answer where it can be one.
            if (m_stage != Stage::Connecting)
                return;
            fail(SoapStatus::ConnectionAborted,
                 m_url.scheme() == u"https"
                     ? QStringLiteral("connection closed in the TLS handshake; does the "
                                      "service speak TLS on this port?")
                     : QStringLiteral("connection closed before the request was sent"));
            return;
        }
        fail(m_status > 0 ? m_status : transportStatus(error), m_socket->errorString());
    });

    const quint16 port = quint16(url.port(defaultPort(url)));
    // The connection goes to the proxy itself, and the socket's own proxy is turned off so that Qt
    // adds none.
    if (m_viaHttpProxy) {
        m_socket->setProxy(QNetworkProxy::NoProxy);
        m_socket->connectToHost(proxy.hostName(), proxy.port());
    } else {
        m_socket->setProxy(proxy);
        if (tls)
            tls->connectToHostEncrypted(url.host(), port);
        else
            m_socket->connectToHost(url.host(), port);
    }
}

void SoapHttpExchange::sendRequest()
{
    if (m_finished || m_stage != Stage::Connecting)
        return;
    const QByteArray target = m_viaHttpProxy
        ? m_url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
        : m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    QByteArray head = m_method + ' ' + (target.isEmpty() ? QByteArray("/") : target)
        + " HTTP/1.1\r\nHost: " + hostHeader(m_url) + "\r\n";
    // After a redirect turned the request into a GET, Content-Type is dropped but SOAPAction is
    // still sent.
    for (const auto &[name, value] : m_post.headers) {
        // Only the posting request describes its body.
        if (!m_sendBody && name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            continue;
        head += name + ": " + value + "\r\n";
    }
    if (m_sendBody)
        head += "Content-Length: " + QByteArray::number(m_post.body.size()) + "\r\n";
    if (!m_authorization.isEmpty())
        head += "Authorization: " + m_authorization + "\r\n";
    if (!m_proxyCredentials.isEmpty())
        head += "Proxy-Authorization: " + m_proxyCredentials + "\r\n";
    // One exchange per connection: the service closes it after the answer.
    head += "Connection: close\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    m_socket->write(head);
    if (m_sendBody)
        m_socket->write(m_post.body);
    // Bytes that arrived while connecting were left in the buffer by onReadyRead; readInput picks
    // them up now.
    m_stage = Stage::StatusLine;
    readInput();
}

void SoapHttpExchange::onReadyRead()
{
    if (m_stage != Stage::Connecting)
        readInput();
}

void SoapHttpExchange::onDisconnected()
{
    if (m_finished)
        return;
    // Bytes still buffered are read first, so a complete answer is not taken for a cut one.
    readInput(); // what the socket still holds
    if (m_finished)
        return;
    switch (m_stage) {
    case Stage::Connecting:
    case Stage::StatusLine:
        // m_answerBegun tells a close before any byte of the answer from a close inside the status
        // line or a head.
        if (m_answerBegun)
            fail(SoapStatus::InvalidServerResponse,
                 QStringLiteral("the connection closed inside the answer's head"));
        else
            fail(SoapStatus::ConnectionAborted,
                 QStringLiteral("the service closed the connection without an answer"));
        break;
    case Stage::Body:
        // Only a body framed by the close ends normally here.
        if (m_framing == Framing::UntilClose) {
            complete();
            break;
        }
        Q_FALLTHROUGH();
    default:
        fail(m_status ? m_status : SoapStatus::ConnectionAborted,
             QStringLiteral("the connection closed before the answer's end"));
    }
}

// Takes a whole line without its line end; false when none is complete yet
// or the line is longer than maxBytes (which fails the exchange).
bool SoapHttpExchange::takeLine(int maxBytes, QByteArray *line)
{
    if (!m_socket->canReadLine()) {
        if (m_socket->bytesAvailable() > maxBytes)
            fail(framingFaultStatus(),
                 QStringLiteral("a line of the answer is longer than %1 bytes").arg(maxBytes));
        return false;
    }
    *line = m_socket->readLine(maxBytes + 3);
    if (!line->endsWith('\n')) {
        fail(framingFaultStatus(),
             QStringLiteral("a line of the answer is longer than %1 bytes").arg(maxBytes));
        return false;
    }
    line->chop(line->endsWith("\r\n") ? 2 : 1);
    return true;
}

void SoapHttpExchange::readInput()
{
    QByteArray line;
    // After a redirect or a challenge, connectTo has set the Connecting stage on a new socket, so
    // the loop stops and the rest of the old answer is never read.
    while (!m_finished && m_socket && m_socket->bytesAvailable() > 0) {
        switch (m_stage) {
        case Stage::Connecting:
        case Stage::Done:
            return;
        case Stage::StatusLine:
            m_answerBegun = true;
            if (!takeLine(kSoapMaxHeadLineBytes, &line))
                return;
            onStatusLine(line);
            break;
        case Stage::Headers:
        case Stage::Trailers:
            if (!takeLine(kSoapMaxHeadLineBytes, &line))
                return;
            if (line.isEmpty()) {
                if (m_stage == Stage::Headers)
                    onHeadEnd();
                else
                    complete();
            } else if (++m_headLines > kSoapMaxHeadLines) {
                fail(framingFaultStatus(),
                     QStringLiteral("the answer's %1 has more than %2 lines")
                         .arg(m_stage == Stage::Headers ? QStringLiteral("head")
                                                        : QStringLiteral("trailer"))
                         .arg(kSoapMaxHeadLines));
            } else if (m_stage == Stage::Headers) {
                onHeader(line);
            }
            break;
        case Stage::ChunkSize:
            if (!takeLine(kSoapMaxChunkLineBytes, &line))
                return;
            onChunkSize(line);
            break;
        case Stage::ChunkEnd:
            if (!takeLine(kSoapMaxChunkLineBytes, &line))
                return;
            // A chunk's data must be followed directly by an empty line.
            if (!line.isEmpty())
                fail(m_status, QStringLiteral("a chunk of the answer does not end where it said"));
            else
                m_stage = Stage::ChunkSize;
            break;
        case Stage::Body:
            // With a length, no more than the bytes left are read, so anything past the declared
            // length is never parsed.
            readBody(m_framing == Framing::UntilClose ? kPieceBytes
                                                      : std::min(kPieceBytes, m_left));
            if (!m_finished && m_framing == Framing::Length && m_left == 0)
                complete();
            break;
        case Stage::ChunkData:
            readBody(std::min(kPieceBytes, m_left));
            if (!m_finished && m_left == 0)
                m_stage = Stage::ChunkEnd;
            break;
        }
    }
}

void SoapHttpExchange::onStatusLine(const QByteArray &line)
{
    if (!m_head.readStatusLine(line)) {
        fail(SoapStatus::InvalidServerResponse, QStringLiteral("the answer is not HTTP"));
        return;
    }
    m_status = m_head.status;
    // Statuses are 1xx to 5xx; another cannot say how to read what follows.
    if (m_status < 100 || m_status > 599) {
        fail(SoapStatus::InvalidServerResponse,
             QStringLiteral("the answer's status %1 is not an HTTP status")
                 .arg(QString::fromLatin1(line.mid(9, 3))));
        return;
    }
    m_stage = Stage::Headers;
}

void SoapHttpExchange::onHeader(const QByteArray &line)
{
    QString why;
    if (!m_head.readHeader(line, &why))
        fail(SoapStatus::InvalidServerResponse, why);
}

void SoapHttpExchange::onHeadEnd()
{
    if (m_status >= 100 && m_status < 200) {
        // "100 Continue" and the like come before the answer itself.
        if (m_status == 101 || ++m_interim > kMaxInterimAnswers) {
            fail(SoapStatus::InvalidServerResponse, QStringLiteral("the answer is not HTTP"));
            return;
        }
        m_stage = Stage::StatusLine;
        m_headLines = 0;
        return;
    }
    // m_finished is set here when a redirect was refused.
    if (followRedirect() || answerChallenge() || m_finished)
        return;

    // A 4xx or 5xx answer is recorded as an error but its body is still read; the caller's status
    // rule decides what happens to it.
    if (m_status >= 400)
        m_error = QStringLiteral("the service answered %1 %2")
                      .arg(m_status)
                      .arg(QString::fromLatin1(m_head.reason));
    if (!m_head.contentEncoding.isEmpty() && m_head.contentEncoding != "identity") {
        // None was offered; an encoded answer cannot be read as it comes.
        fail(m_status,
             QStringLiteral("the answer is encoded as %1")
                 .arg(QString::fromLatin1(m_head.contentEncoding.left(40))));
        return;
    }
    if (m_status == 204 || m_status == 304) {
        complete();
    } else if (!m_head.transferEncoding.isEmpty() && m_head.transferEncoding != "identity") {
        if (m_head.transferEncoding != "chunked") {
            fail(m_status,
                 QStringLiteral("the answer's transfer coding %1 is not read")
                     .arg(QString::fromLatin1(m_head.transferEncoding.left(40))));
            return;
        }
        m_framing = Framing::Chunked;
        m_stage = Stage::ChunkSize;
    } else if (m_head.contentLength >= 0) {
        if (m_head.contentLength > m_post.cap) {
            // Refused before a byte of it is read.
            m_tooLarge = true;
            fail(m_status, QStringLiteral("the answer is longer than the cap"));
            return;
        }
        m_framing = Framing::Length;
        m_left = m_head.contentLength;
        m_stage = Stage::Body;
        if (m_left == 0)
            complete();
    } else {
        m_framing = Framing::UntilClose;
        m_stage = Stage::Body;
    }
}

void SoapHttpExchange::onChunkSize(const QByteArray &line)
{
    qint64 length = 0;
    if (!SoapReadChunkSize(line, &length)) {
        fail(m_status, QStringLiteral("a chunk size of the answer does not read"));
        return;
    }
    if (length == 0) {
        m_headLines = 0;
        m_stage = Stage::Trailers;
    } else if (length > m_post.cap - m_received) {
        m_tooLarge = true;
        fail(m_status, QStringLiteral("the answer is longer than the cap"));
    } else {
        m_left = length;
        m_stage = Stage::ChunkData;
    }
}

// The socket may return fewer than most bytes. The cap is checked after counting, which is what
// limits a body framed by the close.
void SoapHttpExchange::readBody(qint64 most)
{
    const QByteArray piece = m_socket->read(most);
    if (piece.isEmpty())
        return;
    if (m_framing != Framing::UntilClose)
        m_left -= piece.size();
    m_received += piece.size();
    if (m_received > m_post.cap) {
        m_tooLarge = true;
        fail(m_status, QStringLiteral("the answer is longer than the cap"));
        return;
    }
    if (m_reader) {
        m_reader->addData(piece);
        // Nothing that follows can make it a result.
        if (m_reader->failed())
            fail(m_status, m_reader->why());
    }
}

bool SoapHttpExchange::followRedirect()
{
    if (!isRedirect(m_status) || m_head.location.isEmpty())
        return false;
    const QUrl target = m_url.resolved(QUrl::fromEncoded(m_head.location, QUrl::TolerantMode));
    const QString why = !target.isValid() || target.host().isEmpty()
            || (target.scheme() != u"http" && target.scheme() != u"https")
        ? QStringLiteral("the service redirects to an unusable place")
        : m_url.scheme() == u"https" && target.scheme() == u"http"
        ? QStringLiteral("the service redirects from https to plain http; not followed")
        : m_redirects >= kSoapMaxRedirects
        ? QStringLiteral("the service redirects more than %1 times").arg(kSoapMaxRedirects)
        : QString();
    if (!why.isEmpty()) {
        fail(m_status, why);
        return true;
    }
    ++m_redirects;
    // 307 and 308 repeat the POST with its body; the other redirect statuses turn it into a
    // body-less GET.
    if (m_status != 307 && m_status != 308) {
        m_method = "GET";
        m_sendBody = false;
    }
    // Credentials go only to the host they were written for.
    if (target.host() != m_url.host() || target.port() != m_url.port())
        m_authorization.clear();
    connectTo(target);
    return true;
}

bool SoapHttpExchange::answerChallenge()
{
    // Answers only when the URL carries a user name, no credentials have been sent yet, and the
    // challenge starts with "basic" in any case. A second 401 is then read as an ordinary error
    // answer.
    if (m_status != 401 || !m_authorization.isEmpty() || m_url.userName().isEmpty()
        || !m_head.challenge.toLower().startsWith("basic"))
        return false;
    m_authorization = basicCredentials(m_url.userName(), m_url.password());
    connectTo(m_url);
    return true;
}

int SoapHttpExchange::framingFaultStatus() const
{
    // Past the head the service's status stands, as for every other fault
    // of the body's framing.
    switch (m_stage) {
    case Stage::ChunkSize:
    case Stage::ChunkEnd:
    case Stage::Trailers:
        return m_status;
    default:
        return SoapStatus::InvalidServerResponse;
    }
}

// The first failure wins. m_failed tells a failure from a 4xx or 5xx answer, which sets only
// m_error.
void SoapHttpExchange::fail(int status, const QString &why)
{
    if (m_finished)
        return;
    m_failed = true;
    m_status = status;
    m_error = why;
    finish();
}

void SoapHttpExchange::complete()
{
    finish();
}

// Sends finished at most once; receivers may quit their loop or delete the exchange.
void SoapHttpExchange::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_stage = Stage::Done;
    if (m_socket) {
        // Closed at once: what the server still sends is never read.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    emit finished();
}
