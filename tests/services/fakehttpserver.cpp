/*
 * Three loopback servers for HTTP client tests. FakeHttpServer runs on the caller's event loop and
 * keeps each connection's unread bytes and stream progress in dynamic properties on the socket.
 * Once a request is complete it gives a fixed, raw, silent or streamed reply. In a streamed reply,
 * pump is driven by bytesWritten. FloodingHttpServer accepts one connection on its own thread with
 * blocking POSIX calls and sends without end until a send fails or its destructor stops it.
 * TunnelProxy reads a CONNECT head and relays bytes both ways through a child socket to one fixed
 * local port.
 */
#include "tests/services/fakehttpserver.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

FakeHttpServer::FakeHttpServer()
{
    // No port is given, so the system picks a free one; port() and url() report it.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Parenting each socket to the server ties its lifetime to the server's.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        }
    });
}

QString FakeHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeHttpServer::answer(int status, const QByteArray &body)
{
    // Resets every mode flag, so a later answer replaces raw, quiet or streaming replies set
    // before.
    m_status = status;
    m_body = body;
    m_rawMode = false;
    m_quiet = false;
    m_streaming = false;
}

void FakeHttpServer::answerRaw(const QByteArray &bytes)
{
    // Going through answer clears quiet and streaming before raw mode is turned on.
    answer(0, {});
    m_raw = bytes;
    m_rawMode = true;
}

void FakeHttpServer::stream(int status, const QByteArray &first, const QByteArray &piece,
                            qint64 count, const QByteArray &last, Framing framing)
{
    m_status = status;
    m_first = first;
    m_piece = piece;
    m_count = count;
    m_last = last;
    m_framing = framing;
    m_rawMode = false;
    m_quiet = false;
    m_streaming = true;
}

// Writes the next parts of a streamed answer while the connection takes
// them, a few hundred KiB ahead of the client at most.
void FakeHttpServer::pump(QTcpSocket *socket)
{
    constexpr qint64 ahead = 256 * 1024;
    const auto write = [&](const QByteArray &part) {
        if (part.isEmpty())
            return;
        if (m_framing == Framing::Chunked)
            socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        else
            socket->write(part);
        m_bodyBytes += part.size();
    };
    // "left" counts pieces still to write; only positive values are decremented, so a count of -1
    // never reaches 0 and the body never ends.
    qint64 left = socket->property("left").toLongLong();
    // Stops once 256 KiB wait in the socket's buffer; the next bytesWritten calls pump again. With
    // count 3, three pieces go out, then left is 0.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < ahead
           && left != 0) {
        write(m_piece);
        if (left > 0)
            --left;
    }
    // "done" makes last and the closing chunk go out once, although pump is called again after the
    // end, and tells the disconnected handler that the stream finished.
    if (left == 0 && !socket->property("done").toBool()) {
        socket->setProperty("done", true);
        write(m_last);
        // The zero-size chunk ends a chunked body.
        if (m_framing == Framing::Chunked)
            socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
    }
    socket->setProperty("left", left);
}

void FakeHttpServer::readFrom(QTcpSocket *socket)
{
    // Bytes collect across readyRead calls until the blank line and the announced body have both
    // arrived.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QByteArray head = buffer.left(headEnd);
    qsizetype length = 0;
    // The header is matched case-insensitively, and 15 is the length of "content-length:". Without
    // the header the body length is 0.
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    // The 4 skips the blank line's CRLFCRLF.
    if (buffer.size() < headEnd + 4 + length)
        return;
    requests.append({head, buffer.mid(headEnd + 4, length)});
    // The buffer is emptied once a request is recorded, including any bytes that came after that
    // request.
    socket->setProperty("buffer", QByteArray());
    // A quiet server records the request but leaves the connection open without a reply.
    if (m_quiet)
        return;
    if (m_rawMode) {
        socket->write(m_raw);
        socket->disconnectFromHost();
        return;
    }
    if (m_streaming) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status)
            + " Status\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n";
        // The length announces the whole body, and a negative count counts as zero pieces: first
        // 10 bytes, piece 5 with count 4 and last 2 give 32.
        if (m_framing == Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n\r\n";
        else
            head += "Content-Length: "
                + QByteArray::number(m_first.size() + m_piece.size() * qMax<qint64>(m_count, 0)
                                     + m_last.size())
                + "\r\n\r\n";
        socket->write(head);
        // An empty first part is not framed, because a zero-size chunk would end the chunked body
        // at once.
        if (m_framing == Framing::Chunked && !m_first.isEmpty())
            socket->write(QByteArray::number(m_first.size(), 16) + "\r\n" + m_first + "\r\n");
        else
            socket->write(m_first);
        m_bodyBytes += m_first.size();
        // left must be set before pump reads it below.
        socket->setProperty("left", m_count);
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        // A disconnect before done counts the stream as cut short.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (!socket->property("done").toBool())
                ++m_cutShort;
        });
        pump(socket);
        return;
    }
    // The plain reply has a Content-Length, and the connection closes after it.
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status)
        + " Status\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
    socket->write(reply);
    socket->disconnectFromHost();
}

FloodingHttpServer::FloodingHttpServer(const QByteArray &first, const QByteArray &piece,
                                       bool chunked)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose; getsockname then reads the chosen port back. On any failure
    // m_port stays 0 and no thread starts.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listener, 1) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, first, piece, chunked] { run(first, piece, chunked); });
}

FloodingHttpServer::~FloodingHttpServer()
{
    // m_stop is set before the shutdowns, so run sees it when its blocked accept, recv or send
    // returns.
    m_stop = true;
    // Wakes a blocked accept or send.
    ::shutdown(m_listener, SHUT_RDWR);
    if (m_connection >= 0)
        ::shutdown(m_connection, SHUT_RDWR);
    // Joining before close keeps the thread from using a closed descriptor.
    if (m_thread.joinable())
        m_thread.join();
    if (m_connection >= 0)
        ::close(m_connection);
    if (m_listener >= 0)
        ::close(m_listener);
}

QString FloodingHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FloodingHttpServer::run(QByteArray first, QByteArray piece, bool chunked)
{
    // Only one connection is ever accepted.
    const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    m_connection = connection;
    // The request's head; its body stays unread.
    QByteArray request;
    char buffer[4096];
    // Reads only up to the end of the head; whatever follows is ignored.
    while (!request.contains("\r\n\r\n") && !m_stop) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, got);
    }
    const auto sendAll = [&](const QByteArray &data) {
        // send may take part of the data, so the loop resumes at the offset. MSG_NOSIGNAL turns a
        // closed peer into a failed send instead of SIGPIPE.
        for (qsizetype at = 0; at < data.size() && !m_stop;) {
            const ssize_t sent =
                ::send(connection, data.constData() + at, data.size() - at, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
        }
        return !m_stop.load();
    };
    const auto framed = [&](const QByteArray &part) {
        return chunked ? QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n" : part;
    };
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
    // Without chunked coding no length is sent, so the body has no end but the closed connection.
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!sendAll(head + framed(first)))
        return;
    m_written += first.size();
    const QByteArray each = framed(piece);
    // Counts piece sizes without chunk framing, as with the first part.
    while (sendAll(each))
        m_written += piece.size();
    // The loop ends on a failed send or on stop; only the first means the client left.
    m_clientWent = !m_stop;
}

TunnelProxy::TunnelProxy(quint16 targetPort)
    : m_target(targetPort)
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            client->setParent(this);
            connect(client, &QTcpSocket::readyRead, this, [this, client] { readFrom(client); });
        }
    });
}

void TunnelProxy::readFrom(QTcpSocket *client)
{
    // A child socket means the tunnel already exists, and later bytes are passed on unchanged.
    auto *target = client->findChild<QTcpSocket *>();
    if (target) {
        target->write(client->readAll());
        return;
    }
    QByteArray head = client->property("head").toByteArray() + client->readAll();
    client->setProperty("head", head);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // The request line is recorded before the method check, so rejected requests appear too.
    requestLines.append(head.left(head.indexOf("\r\n")));
    if (!head.startsWith("CONNECT ")) {
        client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    target = new QTcpSocket(client);
    // Bytes that came after the head are held until the target connects and the 200 reply has gone
    // out.
    connect(target, &QTcpSocket::connected, client, [client, target, rest = head.mid(end + 4)] {
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        target->write(rest);
    });
    connect(target, &QTcpSocket::readyRead, client,
            [client, target] { client->write(target->readAll()); });
    // Either side closing closes the other.
    connect(target, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    connect(client, &QTcpSocket::disconnected, target, &QTcpSocket::disconnectFromHost);
    // The host named in CONNECT is ignored; every tunnel goes to m_target.
    target->connectToHost(QHostAddress::LocalHost, m_target);
}
