#pragma once

#include "base/sysrecords.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// The standard FTP port, used when the server text names none.
inline constexpr int kFtpDefaultPort = 21;

// True when server is a host name or address, optionally followed by
// ":port" ("updates.example.com", "10.0.0.5:2121", "[::1]:21"). Nothing else
// may reach the transfer URL.
bool isFtpServer(const QString &server);

// One FTP connection to the update server: passive, binary transfers of
// single files. Several fetches may run on it one after the other.
class FtpConnection
{
public:
    // Connects lazily on the first fetch. The account is taken from install in
    // its encoded form and decoded only here, when the connection opens.
    // defaultPort applies when server carries no ":port".
    FtpConnection(const QString &server, const InstallationData &install,
                  int defaultPort = kFtpDefaultPort);
    ~FtpConnection();
    FtpConnection(const FtpConnection &) = delete;
    FtpConnection &operator=(const FtpConnection &) = delete;

    // False when the session could not be set up (no server, bad server text).
    bool isOpen() const;

    // Fetches remote (e.g. "v7/dbcab.db", sent exactly as given) into local,
    // replacing it only once the whole file has arrived. True on success.
    //
    // The transfer runs on a thread of its own; the caller waits in a local
    // event loop, so windows keep painting and timers keep firing meanwhile.
    // Code that one of them starts must not rely on the fetch being done. A
    // quit of the application stops the transfer (false).
    bool get(const QString &remote, const QString &local);

    // For the publishing tool, on the same session with the same TLS checks,
    // caps and deadlines. Paths are relative to the account's start folder
    // and sent as given; FTP commands name full paths ("RNTO v7/dbcab.db").
    // The bytes of remote, capped as get() caps them; true with *exists
    // false when the server has no such file.
    bool read(const QString &remote, QByteArray *data, bool *exists);
    // The names in folder ("v7/"); true with *exists false when there is no
    // such folder.
    bool list(const QString &folder, QStringList *names, bool *exists);
    // Stores data as remote, then sends the commands after (RNFR, RNTO...).
    bool put(const QString &remote, const QByteArray &data, const QStringList &after = {});
    // Sends commands (MKD, DELE, RMD...) in order; one that starts with "*"
    // may fail without failing the rest.
    bool command(const QStringList &commands);
    // Why the last failed operation failed.
    QString lastError() const;

    // The last get failed because the file is larger than its kind may be.
    bool lastTooLarge() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// How many fetches are running right now, their callers waiting in their
// event loop. Code that a timer or a click can start while one of its own
// fetches runs uses this (or a busy mark of its own) to skip the second run.
int FtpFetchesWaiting();

// One-file fetch from server with the installation's account (SysInfo);
// tooLarge tells a file refused for its size. With the session's state, so
// it lives in the update steps' library.
bool ftpget(const QString &server, const QString &remote, const QString &local,
            bool *tooLarge = nullptr);
