#pragma once

#include "soap/soaphttphead.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <optional>

class QTcpSocket;
class SoapAnswerReader;

// Bounds on an answer's head: a status line or header line longer than
// this, or more lines than that, is not the service's answer.
inline constexpr int kSoapMaxHeadLineBytes = 8 * 1024;
inline constexpr int kSoapMaxHeadLines = 100;
// A chunk-size line holds a size of at most 15 hex digits and an extension.
inline constexpr int kSoapMaxChunkLineBytes = 1024;
// Redirects followed in one exchange, as Qt's network layer followed them.
inline constexpr int kSoapMaxRedirects = 50;
// What the socket takes from the system ahead of the parser.
inline constexpr qint64 kSoapSocketBufferBytes = 64 * 1024;

// One HTTP/1.1 POST to the service and its answer, on a connection of its
// own (QTcpSocket, QSslSocket for https), in the calling thread. The answer
// is taken from the socket only as fast as the reader parses it and the
// socket holds at most kSoapSocketBufferBytes of it meanwhile, so whatever
// the server sends, an exchange holds at most its cap plus a small constant.
//
// Follows redirects (never from https to http; 307 and 308 post again, the
// others fetch the new place, as browsers do), answers a Basic challenge once
// with the URL's user info, and goes through the proxy Qt's proxy settings
// name for the URL (the system's: http_proxy, https_proxy, no_proxy).
class SoapHttpExchange : public QObject
{
    Q_OBJECT
public:
    struct Post
    {
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers; // besides Host and Content-Length
        QByteArray body;
        // For https. None for plain http: making one loads the TLS library.
        std::optional<QSslConfiguration> tls;
        qint64 cap = 0; // the longest answer body read
    };

    // reader: where the answer's body goes; none: it is read and dropped.
    SoapHttpExchange(Post post, SoapAnswerReader *reader, QObject *parent = nullptr);
    ~SoapHttpExchange() override;

    void start();
    // Ends the exchange now, as a time-out ends it.
    void abort();

    bool isFinished() const { return m_finished; }
    // The HTTP status of the last answer, or a SoapStatus number when the
    // exchange failed before one came.
    int status() const { return m_status; }
    // Why the exchange failed (an HTTP error status included); empty when
    // it completed with a status below 400.
    QString errorString() const { return m_error; }
    // It ended by a fault (of the connection, the framing, a bound), not
    // at the answer's end; the body read until then may still be whole.
    bool failed() const { return m_failed; }
    // The answer passed the cap: reading stopped there.
    bool tooLarge() const { return m_tooLarge; }
    // The URL of the last request (after redirects).
    QUrl url() const { return m_url; }

signals:
    void finished();
    // The service's certificate did not verify; the exchange ends with SecureFailure.
    void sslErrors(const QList<QSslError> &errors);

private:
    enum class Stage {
        Connecting,
        StatusLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        Done
    };
    enum class Framing { None, Length, Chunked, UntilClose };

    void connectTo(const QUrl &url);
    void sendRequest();
    void onReadyRead();
    void onDisconnected();
    void readInput();
    bool takeLine(int maxBytes, QByteArray *line);
    void onStatusLine(const QByteArray &line);
    void onHeader(const QByteArray &line);
    void onHeadEnd();
    void onChunkSize(const QByteArray &line);
    void readBody(qint64 most);
    bool followRedirect();
    bool answerChallenge();
    int framingFaultStatus() const;
    void fail(int status, const QString &why);
    void complete();
    void finish();

    Post m_post;
    SoapAnswerReader *m_reader;
    QUrl m_url;
    QByteArray m_method = "POST";
    bool m_sendBody = true;
    QByteArray m_authorization;
    int m_redirects = 0;
    bool m_viaHttpProxy = false; // the request goes to an HTTP proxy, not tunnelled
    QByteArray m_proxyCredentials;
    QTcpSocket *m_socket = nullptr;

    Stage m_stage = Stage::Connecting;
    Framing m_framing = Framing::None;
    int m_headLines = 0;
    int m_interim = 0; // 1xx answers passed over
    qint64 m_left = 0; // of the body (Length) or of the chunk
    qint64 m_received = 0;
    SoapAnswerHead m_head;
    bool m_answerBegun = false;

    int m_status = 0;
    QString m_error;
    bool m_tooLarge = false;
    bool m_failed = false;
    bool m_finished = false;
};
