#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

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

    // Requests received completely: head and body.
    struct Request
    {
        QByteArray head;
        QByteArray body;
    };
    QList<Request> requests;

private:
    void readFrom(QTcpSocket *socket);

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body;
    bool m_quiet = false;
};
