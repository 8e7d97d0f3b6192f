#pragma once

#include "tests/support/ownserver.h"
#include "tests/support/testcerts.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Test certificates and a MariaDB server of the
// test's own that offers TLS with one of them. The shared services' state
// (the web service) stays reachable while it lives.
class TlsTestServer
{
public:
    TlsTestServer();
    ~TlsTestServer();

    bool isRunning() const { return m_server && m_server->isRunning(); }
    // A file that certs.sh made: "ca.pem", "client.key", ...
    QString cert(const QString &file) const;
    // Puts certificate NAME ("server", "expired", "wronghost", ...) where
    // the server reads its own; it shows it after a FLUSH SSL.
    bool serve(const QString &name);

private:

    QTemporaryDir m_certs;
    QTemporaryDir m_served;
    std::unique_ptr<OwnServer> m_server;
};
