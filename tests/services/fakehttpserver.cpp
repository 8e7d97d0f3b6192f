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
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status)
        + " Status\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
    socket->write(reply);
    socket->disconnectFromHost();
}
