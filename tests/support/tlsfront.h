#pragma once

#include "tests/support/testcerts.h"

#include <QProcess>
#include <QString>

// The TLS front of tests/harness/tlsfront.py before a plain service on
// loopback, presenting NAME.pem of the test certificates. It ends with the
// object.
class TlsFront
{
public:
    TlsFront(const QString &certificate, int backendPort);
    ~TlsFront();
    TlsFront(const TlsFront &) = delete;
    TlsFront &operator=(const TlsFront &) = delete;

    // The port it listens on at 127.0.0.1; 0 when it did not start.
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};
