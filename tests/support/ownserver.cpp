/*
 * Runs a MariaDB server of a test's own through the harness script and lets the test freeze it
 * with SIGSTOP and thaw it with SIGCONT. The constructor starts the server in a temporary state
 * folder and points TALMENO_TEST_STATE at it. The destructor thaws, stops the server and puts back
 * the value read before. freeze starts a watchdog thread that shares m_frozen with thaw under
 * m_mutex: whichever clears the flag first ends the freeze, and the watchdog records when it was
 * the one.
 */
#include "tests/support/ownserver.h"

#include "tests/support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <signal.h>

namespace {

// True when every thread of process pid is stopped ("T" in its stat line).
bool allThreadsStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // A process with no readable task entries, for example one already gone, counts as not
    // stopped.
    if (ids.isEmpty())
        return false;
    for (const QString &id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // the thread has gone
        const QByteArray line = stat.readAll();
        // pid (comm) STATE ...: the state follows the last ")".
        const qsizetype at = line.lastIndexOf(')');
        // The command name inside the parentheses may itself hold ")" or spaces, so the state is
        // read two bytes past the last ")". Both T (stopped) and t (tracing stop) count.
        if (at < 0 || at + 2 >= line.size() || (line[at + 2] != 'T' && line[at + 2] != 't'))
            return false;
    }
    return true;
}

} // namespace

OwnServer::OwnServer() : OwnServer(QString()) {}

OwnServer::OwnServer(const QString &tlsDir) : m_tlsDir(tlsDir)
{
    m_previousState = qgetenv("TALMENO_TEST_STATE");
    // When the folder cannot be made or the script fails, the environment is left alone and the
    // destructor does not try to stop the server.
    m_running = m_state.isValid() && harness("start");
    if (m_running)
        qputenv("TALMENO_TEST_STATE", m_state.path().toLocal8Bit());
}

OwnServer::~OwnServer()
{
    thaw();
    if (m_running)
        harness("stop");
    qputenv("TALMENO_TEST_STATE", m_previousState);
}

bool OwnServer::harness(const char *command)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_tlsDir.isEmpty())
        env.remove(QStringLiteral("TALMENO_MARIADB_TLS"));
    else
        env.insert(QStringLiteral("TALMENO_MARIADB_TLS"), m_tlsDir);
    script.setProcessEnvironment(env);
    script.start(testenv::sourceDir() + QStringLiteral("/tests/harness/mariadb.sh"),
                 {QString::fromLatin1(command), m_state.path()});
    // A script that runs past 180 seconds, crashes or exits non-zero counts as a failure.
    return script.waitForFinished(180000) && script.exitStatus() == QProcess::NormalExit
        && script.exitCode() == 0;
}

qint64 OwnServer::pid() const
{
    QFile file(m_state.filePath(QStringLiteral("mariadb/mariadbd.pid")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // A missing pid file gives 0, which freeze and thaw treat as no server.
    return file.readAll().trimmed().toLongLong();
}

bool OwnServer::freeze(std::chrono::seconds thawAfter)
{
    const qint64 server = pid();
    if (server <= 0 || ::kill(pid_t(server), SIGSTOP) != 0)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_frozen = true;
        m_thawedByWatchdog = false;
    }
    m_watchdog = std::thread([this, server, thawAfter] {
        std::unique_lock lock(m_mutex);
        // wait_for returns false only when thawAfter ran out with m_frozen still true. In that
        // case the watchdog itself sends SIGCONT and notes that it did.
        if (!m_wake.wait_for(lock, thawAfter, [this] { return !m_frozen; })) {
            m_thawedByWatchdog = true;
            m_frozen = false;
            ::kill(pid_t(server), SIGCONT);
        }
    });
    QDeadlineTimer deadline(30000);
    // kill returns before the threads have stopped, so /proc is polled for up to 30 seconds. If
    // that time runs out the result is false, but the process stays frozen until the watchdog or
    // thaw resumes it.
    while (!allThreadsStopped(server)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void OwnServer::stopWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_frozen = false;
    }
    // The flag is cleared under the lock before the notify, so the watchdog's predicate sees it
    // and leaves without sending a signal.
    m_wake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void OwnServer::thaw()
{
    stopWatchdog();
    // SIGCONT is sent even when the watchdog has already thawed the server or there was no freeze;
    // a process that is running ignores it.
    if (const qint64 server = pid(); server > 0)
        ::kill(pid_t(server), SIGCONT);
}

bool OwnServer::thawedByWatchdog() const
{
    std::lock_guard lock(m_mutex);
    return m_thawedByWatchdog;
}

bool OwnServer::restart()
{
    // Thawing first lets a frozen server take part in its own shutdown during the restart.
    thaw();
    return harness("restart");
}
