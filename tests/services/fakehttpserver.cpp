#include "tests/services/fakehttpserver.h"

#include <QTcpSocket>

FakeHttpServer::FakeHttpServer()
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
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
    m_status = status;
    m_body = body;
    m_quiet = false;
    m_streaming = false;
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
    qint64 left = socket->property("left").toLongLong();
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < ahead
           && left != 0) {
        write(m_piece);
        if (left > 0)
            --left;
    }
    if (left == 0 && !socket->property("done").toBool()) {
        socket->setProperty("done", true);
        write(m_last);
        if (m_framing == Framing::Chunked)
            socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
    }
    socket->setProperty("left", left);
}

void FakeHttpServer::readFrom(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QByteArray head = buffer.left(headEnd);
    qsizetype length = 0;
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    if (buffer.size() < headEnd + 4 + length)
        return;
    requests.append({head, buffer.mid(headEnd + 4, length)});
    socket->setProperty("buffer", QByteArray());
    if (m_quiet)
        return;
    if (m_streaming) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status)
            + " Status\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n";
        if (m_framing == Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n\r\n";
        else
            head += "Content-Length: "
                + QByteArray::number(m_first.size() + m_piece.size() * qMax<qint64>(m_count, 0)
                                     + m_last.size())
                + "\r\n\r\n";
        socket->write(head);
        if (m_framing == Framing::Chunked && !m_first.isEmpty())
            socket->write(QByteArray::number(m_first.size(), 16) + "\r\n" + m_first + "\r\n");
        else
            socket->write(m_first);
        m_bodyBytes += m_first.size();
        socket->setProperty("left", m_count);
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (!socket->property("done").toBool())
                ++m_cutShort;
        });
        pump(socket);
        return;
    }
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status)
        + " Status\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
    socket->write(reply);
    socket->disconnectFromHost();
}
