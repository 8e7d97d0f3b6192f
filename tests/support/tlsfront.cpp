/*
 * Starts tlsfront.py as a child process with a certificate, its key and the backend port, reads
 * the port the script reports, and stops the process when the object is destroyed.
 */
#include "tests/support/tlsfront.h"

#include "tests/support/testcerts.h"
#include "tests/support/testenv.h"

TlsFront::TlsFront(const QString &certificate, int backendPort)
{
    const QString certs = testCertificates();
    // Without certificates no process is started and the port stays 0.
    if (certs.isEmpty())
        return;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments({testenv::sourceDir() + QStringLiteral("/tests/harness/tlsfront.py"),
                            certs + u'/' + certificate + QStringLiteral(".pem"),
                            certs + u'/' + certificate + QStringLiteral(".key"),
                            QString::number(backendPort)});
    m_process.start();
    // It prints its port once it listens.
    while (m_process.waitForReadyRead(20000)) {
        if (m_process.canReadLine()) {
            m_port = m_process.readLine().trimmed().toInt();
            break;
        }
    }
}

TlsFront::~TlsFront()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // it ends when its input closes
    // Kills the process only if it has not ended within 5 s of its input being closed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
