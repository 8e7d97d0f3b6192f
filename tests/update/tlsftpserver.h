#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// An update server of one test's own on the harness server's root and
// account (tests/harness/ftp/tlsftp.py): FTPS that requires TLS on the
// control and data channels, or plain FTP without AUTH. It keeps every
// command it got, marked "tls NAME" or "clear NAME".
class TlsFtpServer
{
public:
    enum Mode { Ftps, Plain };
    // writable: the account may write (a publish); refuseRenameOnto: the
    // first rename onto a path ending so is answered 550.
    explicit TlsFtpServer(Mode mode, bool writable = false, const QString &refuseRenameOnto = {});
    ~TlsFtpServer();

    bool isRunning() const { return m_port != 0; }
    QString server() const; // "127.0.0.1:PORT"
    // The test CA and its unrelated twin (tests/harness/certs.sh).
    QString caFile() const;
    QString otherCaFile() const;
    QStringList commands() const;
    // Commands it got in clear beyond those that start TLS (AUTH, FEAT, SYST, QUIT).
    QStringList clearBeyondTheStart() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};
