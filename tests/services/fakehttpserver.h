#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

#include <atomic>
#include <thread>

class QTcpSocket;

// A tiny HTTP server on 127.0.0.1 inside the test process, for answers the
// real service never gives (odd statuses, broken envelopes, no answer).
// It serves on the test's own event loop, so a call that blocks that loop
// never gets its answer.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    FakeHttpServer();

    quint16 port() const { return m_server.serverPort(); }
    QString url() const;

    // The answer to every request from now on.
    void answer(int status, const QByteArray &body);
    // Read requests but never answer them.
    void stayQuiet() { m_quiet = true; }
    // The bytes to write, head and all, in answer to every request from now
    // on; the connection is closed after them.
    void answerRaw(const QByteArray &bytes);

    // The answer to every request from now on, written as fast as the client
    // takes it: first, then count times piece (-1: without end, until the
    // client goes), then last. Chunked transfer coding, or a Content-Length
    // head announcing the whole.
    enum class Framing { Chunked, Length };
    void stream(int status, const QByteArray &first, const QByteArray &piece, qint64 count,
                const QByteArray &last, Framing framing);

    // Bytes of answer bodies handed to the connection so far.
    qint64 bodyBytesWritten() const { return m_bodyBytes; }
    // Streamed answers whose client closed the connection before their end.
    int streamsCutShort() const { return m_cutShort; }

    // Requests received completely: head and body.
    struct Request
    {
        QByteArray head;
        QByteArray body;
    };
    QList<Request> requests;

private:
    void readFrom(QTcpSocket *socket);
    void pump(QTcpSocket *socket);

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body;
    bool m_quiet = false;
    QByteArray m_raw;
    bool m_rawMode = false;

    bool m_streaming = false;
    Framing m_framing = Framing::Chunked;
    QByteArray m_first, m_piece, m_last;
    qint64 m_count = 0;
    qint64 m_bodyBytes = 0;
    int m_cutShort = 0;
};

// An HTTP server on 127.0.0.1 in a thread of its own that answers the first
// request with a body without end, written with blocking sends as fast as
// the connection takes it (chunked, or closed by the server: no length),
// until the client goes. Unlike FakeHttpServer it does not wait for the
// client's event loop, so it shows what a client lets pile up.
class FloodingHttpServer
{
public:
    FloodingHttpServer(const QByteArray &first, const QByteArray &piece, bool chunked);
    ~FloodingHttpServer();
    FloodingHttpServer(const FloodingHttpServer &) = delete;
    FloodingHttpServer &operator=(const FloodingHttpServer &) = delete;

    QString url() const;
    // Bytes of the body sent so far.
    qint64 bodyBytesWritten() const { return m_written.load(); }
    // Whether the client closed the connection.
    bool clientWent() const { return m_clientWent.load(); }

private:
    void run(QByteArray first, QByteArray piece, bool chunked);

    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    quint16 m_port = 0;
    std::atomic<qint64> m_written{0};
    std::atomic<bool> m_clientWent{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// An HTTP proxy on 127.0.0.1 that takes CONNECT requests only and tunnels
// each, whatever host it names, to 127.0.0.1:targetPort.
class TunnelProxy : public QObject
{
    Q_OBJECT
public:
    explicit TunnelProxy(quint16 targetPort);

    quint16 port() const { return m_server.serverPort(); }
    // The request lines received, "CONNECT host:port HTTP/1.1".
    QList<QByteArray> requestLines;

private:
    void readFrom(QTcpSocket *client);

    QTcpServer m_server;
    quint16 m_target;
};
