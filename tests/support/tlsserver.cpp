/*
 * Makes fresh certificates in one temporary folder, copies the chosen server certificate, its key
 * and the CA into a second folder under fixed names, and starts an OwnServer on that second
 * folder. serve can be called again later to swap in a different certificate.
 */
#include "tests/support/tlsserver.h"

#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>

TlsTestServer::TlsTestServer()
{
    // If either step fails, m_server stays empty and isRunning reports false.
    if (!makeTestCertificates(m_certs.path()) || !serve(QStringLiteral("server")))
        return;
    const QString shared = testenv::stateDir();
    m_server = std::make_unique<OwnServer>(m_served.path());
    // The web service that takes the error reports stays the shared one.
    for (const char *name : {"soap.port", "soap"})
        QFile::link(shared + u'/' + QLatin1String(name),
                    testenv::stateDir() + u'/' + QLatin1String(name));
}

TlsTestServer::~TlsTestServer() = default;

QString TlsTestServer::cert(const QString &file) const
{
    return QDir(m_certs.path()).filePath(file);
}

bool TlsTestServer::serve(const QString &name)
{
    const QDir to(m_served.path());
    bool ok = true;
    for (const auto &[source, target] :
         {std::pair {name + QStringLiteral(".pem"), QStringLiteral("server.pem")},
          std::pair {name + QStringLiteral(".key"), QStringLiteral("server.key")},
          std::pair {QStringLiteral("ca.pem"), QStringLiteral("ca.pem")}}) {
        // QFile::copy does not overwrite an existing file, so the old one is removed first.
        QFile::remove(to.filePath(target));
        // The copy is evaluated before ok, so all three files are still tried after an earlier
        // failure.
        ok = QFile::copy(cert(source), to.filePath(target)) && ok;
    }
    return ok;
}
