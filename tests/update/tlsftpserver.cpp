/*
 * Starts the harness's FTP script under python3 as a child process. It first makes test
 * certificates in a temporary directory, then reads back the port the script prints. The
 * destructor kills the process. commands() and clearBeyondTheStart() read the command log the
 * script writes into that same directory.
 */
#include "tests/update/tlsftpserver.h"

#include "tests/support/testenv.h"
#include "tests/support/tlsserver.h"
#include "tests/update/patchtestutil.h"

#include <QDir>
#include <QFile>

TlsFtpServer::TlsFtpServer(Mode mode, bool writable, const QString &refuseRenameOnto)
{
    // On failure here m_port stays 0, so isRunning() reports false and no process is started.
    if (!m_dir.isValid() || !makeTestCertificates(m_dir.path()))
        return;
    // The password is passed as the path of its state file, not as text; the log path is the one
    // commands() reads.
    QStringList arguments = {testenv::sourceDir() + QStringLiteral("/tests/harness/ftp/tlsftp.py"),
                             patchtest::ftpRoot(),
                             patchtest::ftpUser(),
                             testenv::stateDir() + QStringLiteral("/ftp.password"),
                             m_dir.filePath(QStringLiteral("commands.log")),
                             mode == Ftps ? QStringLiteral("tls") : QStringLiteral("plain")};
    if (mode == Ftps)
        arguments << m_dir.filePath(QStringLiteral("server.pem"))
                  << m_dir.filePath(QStringLiteral("server.key"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (writable)
        environment.insert(QStringLiteral("TLSFTP_WRITABLE"), QStringLiteral("1"));
    if (!refuseRenameOnto.isEmpty())
        environment.insert(QStringLiteral("TLSFTP_REFUSE_RNTO"), refuseRenameOnto);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    // The port is its first line.
    while (m_process.waitForReadyRead(30000)) {
        if (m_process.canReadLine()) {
            m_port = m_process.readLine().trimmed().toInt();
            break;
        }
    }
}

TlsFtpServer::~TlsFtpServer()
{
    // Kills without a shutdown request, then waits up to 10 s for the process to end.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString TlsFtpServer::server() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString TlsFtpServer::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString TlsFtpServer::otherCaFile() const
{
    return m_dir.filePath(QStringLiteral("other-ca.pem"));
}

QStringList TlsFtpServer::commands() const
{
    QFile log(m_dir.filePath(QStringLiteral("commands.log")));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList TlsFtpServer::clearBeyondTheStart() const
{
    // mid(6) drops the 6-character "clear " prefix. "clear USER" yields USER, while "clear AUTH"
    // and every "tls ..." line are skipped.
    static const QStringList starting = {"AUTH", "FEAT", "SYST", "QUIT"};
    QStringList clear;
    for (const QString &line : commands()) {
        if (line.startsWith(QLatin1String("clear ")) && !starting.contains(line.mid(6)))
            clear << line.mid(6);
    }
    return clear;
}
