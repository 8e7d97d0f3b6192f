#pragma once

// What the start-up, memory and idle benchmarks share: the harness services
// in a state folder of the benchmark's own, the demo database, the
// installation file, and the programs they start and always stop.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace bench {

// Set by SIGINT, SIGTERM or SIGHUP: long waits give up so that everything
// started is still stopped.
extern std::atomic<bool> interrupted;
void catchStopSignals();

std::int64_t monotonicNs();
// Sleeps in small steps; false when interrupted.
bool sleepMs(int ms);

// Harness services (tests/harness/*.sh) started in one state folder and
// stopped in reverse order when this goes away.
class Services
{
public:
    explicit Services(const QString &stateDir);
    ~Services();
    Services(const Services &) = delete;
    Services &operator=(const Services &) = delete;

    bool start(const QString &script);
    QString stateText(const QString &name) const;
    QString dir() const { return m_dir; }

private:
    QString m_dir;
    QStringList m_started;
};

// MariaDB with the demo companies and users, the SOAP peer when withService,
// and Xvfb with trayer; writes the installation file and a settings folder
// where ADMIN was the last user. Everything stops with the object.
class DemoEnvironment
{
public:
    explicit DemoEnvironment(const QString &stateDir);
    // Before start: the SOAP peer gives the demo's answers (changing weather
    // and news, a picture) instead of the tests' fixed ones.
    void setDemoAnswers(bool on) { m_demoAnswers = on; }
    // Before start: notification mail goes to the harness's mail server
    // (STARTTLS and a login, its CA in the installation file).
    void setMail(bool on) { m_mail = on; }
    // Before start: an FTP update server (ftp.sh) offering one signed
    // database patch, published with the talbase tool given, so that the
    // patch step after the login fetches and applies it.
    void setUpdateServer(const QString &talbaseTool) { m_talbaseTool = talbaseTool; }
    bool start(bool withService, bool withDisplay = true);
    // The database back where the update server's patch is new to it, so
    // that the next program signed in applies it again.
    bool unpatch();
    // Whether the update server's patch is in the database.
    bool patched();

    QString display() const { return m_display; }
    // Variables for a program of the suite: display, installation file,
    // settings folder; no D-Bus session so that Qt uses the XEmbed tray.
    QStringList environment() const;
    Services &services() { return m_services; }

    // The demo's databases loaded into the server at port (one node of a
    // cluster: the others receive them), and an installation file in the
    // state folder that points at port.
    static bool loadDemo(int port);
    bool writeInstallFile(int port, const QString &serviceUrl,
                          const QString &name = QStringLiteral("talbase.ini"));

private:
    QString mailKeys() const;
    QString updateKeys() const;
    bool publishPatch();
    bool sql(const QStringList &args, const QString &inputFile = {});

    Services m_services;
    QString m_display;
    bool m_demoAnswers = false;
    bool m_mail = false;
    QString m_talbaseTool;
};

// A program started by a benchmark with fork and exec; stopped (TERM, then
// KILL) when this goes away.
class Child
{
public:
    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // startedNs: the monotonic clock just before the fork.
    bool start(const QString &program, const QStringList &environment, const QString &logFile,
               const QStringList &args = {});
    void stop();
    bool running();
    pid_t pid() const { return m_pid; }
    std::int64_t startedNs() const { return m_startedNs; }

private:
    pid_t m_pid = -1;
    std::int64_t m_startedNs = 0;
};

// Runs a command (no shell), its input from inputFile when given, and waits
// for it; true on exit code 0.
bool run(const QString &program, const QStringList &args, const QString &inputFile = {});

// utime + stime of a process in seconds (steps of one clock tick), -1 when
// it cannot be read.
double cpuSeconds(pid_t pid);
// The same to the nanosecond, from the scheduler's count of each thread
// (/proc/PID/task/*/schedstat); threads that ended are not counted.
double runSeconds(pid_t pid);
// Waits until the process has used no CPU for quietMs, at most timeoutMs.
bool waitQuiet(pid_t pid, int quietMs, int timeoutMs);

double median(std::vector<double> values);

// Prints a failure and the end of the programs' log, which goes away with
// the benchmark's state folder.
void fail(const QString &what, const QString &log);

} // namespace bench
