#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A MariaDB server of one test's own, started by the harness script in a
// folder of its own, so that the test may freeze, restart or stop it without
// touching the server the other tests share. While it lives, TestDatabase
// creates its databases there.
class OwnServer
{
public:
    OwnServer();
    // The same server offering TLS with tlsDir's server.pem, server.key and ca.pem.
    explicit OwnServer(const QString &tlsDir);
    ~OwnServer();
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;

    bool isRunning() const { return m_running; }
    qint64 pid() const;

    // Stops the server's process (SIGSTOP) and returns once every thread of
    // it has stopped: connections stay open, nothing answers. A watchdog
    // thaws it after thawAfter, so a client without time-outs is not held
    // for ever; thawedByWatchdog() then tells.
    bool freeze(std::chrono::seconds thawAfter);
    void thaw();
    bool thawedByWatchdog() const;

    // Shuts the server down and starts it again on the same data and port.
    bool restart();

private:
    bool harness(const char *command);
    void stopWatchdog();

    QString m_tlsDir;
    QTemporaryDir m_state;
    QByteArray m_previousState;
    bool m_running = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_watchdog;
    bool m_frozen = false;
    bool m_thawedByWatchdog = false;
};
