/*
 * Gives the benchmarks their shared machinery: a stop flag that cuts long waits short, harness
 * scripts started in one state folder and stopped in reverse order by a destructor, a demo
 * database loaded through the mariadb client, and an installation file and settings written into
 * that folder. DemoEnvironment::start must run first, because the scripts it starts leave the
 * state files that sql, environment and the key sections read back through Services::stateText.
 * Child forks and execs a program with its own process group and log, and the /proc readers then
 * measure that child's CPU time.
 */
#include "bench/support/benchenv.h"

#include "base/textcodec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Written by the signal handler and read by sleepMs, Services::start and waitQuiet; an atomic, so
// the handler's store is seen by the waiting code.
std::atomic<bool> interrupted {false};

namespace {

// Path set by the build; every harness script and SQL file is found under it.
const QString kSource = QStringLiteral(TALMENO_SOURCE_DIR);
// Password of the database user that loadDemo creates; it also goes into the installation file,
// passed through EncodeText.
const QString kDbPassword = QStringLiteral("talmeno-bench");

// Only stores the flag; the waits notice it within one 20 ms step of sleepMs.
void onStopSignal(int)
{
    interrupted = true;
}

} // namespace

void catchStopSignals()
{
    // Zero-initialised, so no flags are set and the handler stays installed after each signal.
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The same handler for interrupt, terminate and hang-up: the program then unwinds normally and
    // its destructors stop services and children.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

std::int64_t monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds scaled to nanoseconds plus the remainder; e.g. 3 s and 250 ns give 3000000250.
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool sleepMs(int ms)
{
    // Sleeps in steps of at most 20 ms, checking the flag between them; e.g. 45 ms is 20, 20, then
    // 5. Zero or a negative ms sleeps not at all and returns true unless already interrupted.
    for (int left = ms; left > 0 && !interrupted; left -= 20) {
        const timespec step {0, std::min(left, 20) * 1000000L};
        nanosleep(&step, nullptr);
    }
    return !interrupted;
}

bool run(const QString &program, const QStringList &args, const QString &inputFile)
{
    QProcess p;
    // Output and errors share one channel, so a failure prints them together in order.
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!inputFile.isEmpty())
        p.setStandardInputFile(inputFile);
    p.start(program, args);
    // A command counts as failed when it runs over three minutes, crashes or exits non-zero; its
    // merged output is then printed after the command line.
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s %s\n%s", qPrintable(program), qPrintable(args.join(u' ')),
                     p.readAll().constData());
        return false;
    }
    return true;
}

Services::Services(const QString &stateDir)
    : m_dir(stateDir)
{
}

Services::~Services()
{
    // Stops in reverse of start order, so the last service started stops first; every listed
    // script gets its stop, including one whose start failed.
    for (auto it = m_started.crbegin(); it != m_started.crend(); ++it)
        run(kSource + QStringLiteral("/tests/harness/") + *it, {QStringLiteral("stop"), m_dir});
}

// True if either of up to two start attempts exits 0; no second try is made once a stop signal has
// arrived.
bool Services::start(const QString &script)
{
    // Listed first: a script that fails half-way still gets its stop.
    m_started.append(script);
    const QString path = kSource + QStringLiteral("/tests/harness/") + script;
    // A loaded machine can miss a service's time-out once.
    return run(path, {QStringLiteral("start"), m_dir})
        || (!interrupted && run(path, {QStringLiteral("start"), m_dir}));
}

QString Services::stateText(const QString &name) const
{
    // Harness scripts leave their results (ports, users, paths) as small text files in the state
    // folder; this reads one by name. A missing or unreadable file gives a null string, which
    // toInt turns into 0.
    QFile file(m_dir + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

DemoEnvironment::DemoEnvironment(const QString &stateDir)
    : m_services(stateDir)
{
}

// Order: database server, then the optional peer, mail, display and FTP services, then the demo
// data, the FTP and mail addresses written into gblpar, and last the installation file. Any
// failing step returns false at once; what already started is stopped later by the Services
// destructor.
bool DemoEnvironment::start(bool withService, bool withDisplay)
{
    if (!m_services.start(QStringLiteral("mariadb.sh")))
        return false;
    if (withService) {
        // Set only around soap.sh, so the variable reaches that script through the inherited
        // environment and no later process.
        if (m_demoAnswers)
            qputenv("TALMENO_SOAP_DEMO", "1");
        const bool peer = m_services.start(QStringLiteral("soap.sh"));
        qunsetenv("TALMENO_SOAP_DEMO");
        if (!peer)
            return false;
    }
    if (m_mail && !m_services.start(QStringLiteral("smtp.sh")))
        return false;
    if (withDisplay && !m_services.start(QStringLiteral("xvfb.sh")))
        return false;
    if (!m_talbaseTool.isEmpty()
        && (!m_services.start(QStringLiteral("ftp.sh")) || !publishPatch()))
        return false;
    // Read even without a display; the file is then missing and the display stays empty.
    m_display = m_services.stateText(QStringLiteral("xvfb.display"));
    const int port = m_services.stateText(QStringLiteral("mariadb.port")).toInt();
    if (!loadDemo(port))
        return false;
    if (!m_talbaseTool.isEmpty()
        && !sql({QStringLiteral("talmeno"), QStringLiteral("-e"),
                 QStringLiteral("UPDATE gblpar SET valpar = '127.0.0.1:%1' WHERE nompar = 'ftpup';")
                     .arg(m_services.stateText(QStringLiteral("ftp.port")).toInt())}))
        return false;
    if (m_mail
        && !sql({QStringLiteral("talmeno"), QStringLiteral("-e"),
                 QStringLiteral("UPDATE gblpar SET valpar = '127.0.0.1:%1' WHERE nompar = "
                                "'mailserver';")
                     .arg(m_services.stateText(QStringLiteral("smtp-starttls.port")).toInt())}))
        return false;
    // With no peer the Url key of the installation file stays empty.
    const QString url = withService
        ? QStringLiteral("http://127.0.0.1:") + m_services.stateText(QStringLiteral("soap.port"))
        : QString();
    return writeInstallFile(port, url);
}

// Static: it takes only the port, so it can load any server. Each step is its own client call and
// the chain stops at the first failure, leaving earlier steps in place.
bool DemoEnvironment::loadDemo(int port)
{
    const QStringList client {QStringLiteral("--no-defaults"), QStringLiteral("-h127.0.0.1"),
                              QStringLiteral("-P%1").arg(port), QStringLiteral("-uroot")};
    // A given file becomes the client's standard input. In the first statement arg replaces only
    // %1, so the lone % host of the user passes through unchanged.
    const auto sql = [&](const QStringList &extra, const QString &file = {}) {
        return run(QStringLiteral("mariadb"), client + extra, file);
    };
    // The demo's databases, as ./scripts/demo.sh sets them up.
    const bool loaded = sql({QStringLiteral("-e"),
                             QStringLiteral("CREATE DATABASE talmeno CHARACTER SET utf8mb4;"
                                            " CREATE DATABASE gdb01; CREATE DATABASE gim01;"
                                            " CREATE USER 'talmeno'@'%' IDENTIFIED BY '%1';"
                                            " GRANT ALL ON *.* TO 'talmeno'@'%';")
                                 .arg(kDbPassword)})
        && sql({QStringLiteral("talmeno")}, kSource + QStringLiteral("/db/schema.sql"))
        && sql({QStringLiteral("talmeno")}, kSource + QStringLiteral("/db/demo.sql"))
        && sql({QStringLiteral("talmeno"), QStringLiteral("-e"),
                QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS dbpatch (codigo VARCHAR(8) NOT NULL DEFAULT '',"
                    " posupd VARCHAR(2) NOT NULL DEFAULT '', db_cmd VARCHAR(800) NOT NULL "
                    "DEFAULT '', estado VARCHAR(1) NOT NULL DEFAULT '', fecpro DATETIME NULL "
                    "DEFAULT NULL, fecact DATETIME NULL DEFAULT NULL, usract VARCHAR(5) NOT NULL "
                    "DEFAULT '') COLLATE='utf8_general_ci' ENGINE=myisam;")})
        && sql({QStringLiteral("gdb01")}, kSource + QStringLiteral("/db/company_gdb.sql"))
        && sql({QStringLiteral("gim01")}, kSource + QStringLiteral("/db/company_gim.sql"));
    return loaded;
}

// Re-reads the port on each call, so it works only after start has run mariadb.sh.
bool DemoEnvironment::sql(const QStringList &args, const QString &inputFile)
{
    const int port = m_services.stateText(QStringLiteral("mariadb.port")).toInt();
    const QStringList client {QStringLiteral("--no-defaults"), QStringLiteral("-h127.0.0.1"),
                              QStringLiteral("-P%1").arg(port), QStringLiteral("-uroot")};
    return run(QStringLiteral("mariadb"), client + args, inputFile);
}

// Writes a two-statement patch into the state folder, then creates a key pair and publishes the
// patch as 7.01.06 to the FTP root. False if the file cannot be created or either tool call exits
// non-zero.
bool DemoEnvironment::publishPatch()
{
    const QString dir = m_services.dir();
    const QString keys = dir + QStringLiteral("/update-keys");
    const QString patch = dir + QStringLiteral("/p070106.sql");
    QFile file(patch);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One step past the demo database (7.01.05), as scripts/demo-updates.sh.
    file.write("create table if not exists talavisos (codigo int not null auto_increment primary "
               "key, detalle varchar(120) not null default '', fecha datetime null);\n"
               "insert into talavisos (detalle, fecha) values ('Parche de prueba', now());\n");
    file.close();
    // keygen must come first: publish signs with the update.key it creates, and updateKeys later
    // reads update.pub from the same folder.
    return run(m_talbaseTool, {QStringLiteral("keygen"), keys})
        && run(m_talbaseTool,
               {QStringLiteral("publish"), QStringLiteral("--key"),
                keys + QStringLiteral("/update.key"), QStringLiteral("--to"),
                m_services.stateText(QStringLiteral("ftp.root")), QStringLiteral("--version"),
                QStringLiteral("7.01.06"), QStringLiteral("--patch"), patch});
}

// Without an update server there is nothing to undo, so it reports success; otherwise the three
// statements run in one client call.
bool DemoEnvironment::unpatch()
{
    return m_talbaseTool.isEmpty()
        || sql({QStringLiteral("talmeno"), QStringLiteral("-e"),
                QStringLiteral("UPDATE gblpar SET valpar = '7.01.05' WHERE nompar = 'database';"
                               " DELETE FROM dbpatch; DROP TABLE IF EXISTS talavisos;")});
}

// The count itself is discarded: the client's exit code is the answer, so an empty table still
// counts as patched.
bool DemoEnvironment::patched()
{
    // Fails while the patch's table is missing.
    return sql({QStringLiteral("talmeno"), QStringLiteral("-e"),
                QStringLiteral("SELECT COUNT(*) FROM talavisos")});
}

// Empty without an update server, so no [Update] section is added. The FTP user and password pass
// through EncodeText; the public key goes in as read and trimmed, empty if the file cannot be
// read.
QString DemoEnvironment::updateKeys() const
{
    if (m_talbaseTool.isEmpty())
        return {};
    QFile key(m_services.dir() + QStringLiteral("/update-keys/update.pub"));
    const QString publicKey =
        key.open(QIODevice::ReadOnly) ? QString::fromUtf8(key.readAll()).trimmed() : QString();
    return QStringLiteral("[Update]\n"
                          "FtpUser=%1\n"
                          "FtpPassword=%2\n"
                          "PublicKey=%3\n")
        .arg(EncodeText(m_services.stateText(QStringLiteral("ftp.user"))),
             EncodeText(m_services.stateText(QStringLiteral("ftp.password"))), publicKey);
}

// Empty unless mail is on. Only the password passes through EncodeText; the user goes in as read,
// and the CA path is built under the state folder.
QString DemoEnvironment::mailKeys() const
{
    if (!m_mail)
        return {};
    return QStringLiteral("[Mail]\n"
                          "Sender=talmeno@bench.test\n"
                          "HeloDomain=bench.test\n"
                          "Security=starttls\n"
                          "User=%1\n"
                          "Password=%2\n"
                          "CaFile=%3/smtp/certs/ca.pem\n")
        .arg(m_services.stateText(QStringLiteral("smtp.user")),
             EncodeText(m_services.stateText(QStringLiteral("smtp.password"))), m_services.dir());
}

// Creates the app, config and runtime folders, then writes the installation file under the given
// name and a settings file. False if either file cannot be opened; the writes themselves are not
// checked.
bool DemoEnvironment::writeInstallFile(int port, const QString &serviceUrl, const QString &name)
{
    const QString dir = m_services.dir();
    QDir().mkpath(dir + QStringLiteral("/app"));
    QDir().mkpath(dir + QStringLiteral("/config/Talmeno"));
    QDir().mkpath(dir + QStringLiteral("/runtime"));
    // Owner-only access (0700) for the folder used as XDG_RUNTIME_DIR; Qt warns about a runtime
    // directory with wider permissions.
    QFile::setPermissions(dir + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Each arg fills the lowest placeholder left: the folder fills %1, the port %2, then the
    // encoded password %3 and the service URL %4. The optional [Update] and [Mail] sections follow
    // [Service].
    const QString ini = QStringLiteral("[Installation]\n"
                                       "RegCia=Comercial Andina S.A.\n"
                                       "RegUsr=Marta Ortega\n"
                                       "GUID=8F2C6A1E-4B7D-4C93-9E05-1A6D3B7F20C\n"
                                       "InstallMode=3\n"
                                       "LangCode=ES\n"
                                       "AppPath=%1/app\n"
                                       "SysVerExt=DEMO\n"
                                       "[Database]\n"
                                       "Host=127.0.0.1\n"
                                       "Port=%2\n"
                                       "Name=talmeno\n"
                                       "User=talmeno\n"
                                       "Password=%3\n"
                                       "[Service]\n"
                                       "Url=%4\n"
                                       "Namespace=urn:talmeno\n"
                                       "ActionPrefix=urn:talmeno-action\n"
                                       "TimeoutSeconds=10\n")
                            .arg(dir)
                            .arg(port)
                            .arg(EncodeText(kDbPassword), serviceUrl)
        + updateKeys() + mailKeys();
    QFile file(dir + u'/' + name);
    QFile settings(dir + QStringLiteral("/config/Talmeno/Talmeno.conf"));
    if (!file.open(QIODevice::WriteOnly) || !settings.open(QIODevice::WriteOnly))
        return false;
    file.write(ini.toUtf8());
    // The form then offers ADMIN whatever order the users come in.
    settings.write("[Current]\nLastUser=ADMIN\n");
    return true;
}

// Starts from this process's environment and drops QT_QPA_PLATFORM, so a setting of the caller's
// does not override the display given here. The installation path is always talbase.ini in the
// state folder.
QStringList DemoEnvironment::environment() const
{
    const QString dir = m_services.dir();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("TALMENO_INSTALL"), dir + QStringLiteral("/talbase.ini"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QStringLiteral("/runtime"));
    return env.toStringList();
}

Child::~Child()
{
    stop();
}

// Every string is converted to bytes before the fork, so the child only opens files and calls
// execve. The pointer vectors borrow those byte arrays and end in nullptr, as execve requires.
bool Child::start(const QString &program, const QStringList &environment, const QString &logFile,
                  const QStringList &args)
{
    const QByteArray path = QFile::encodeName(program);
    const QByteArray log = QFile::encodeName(logFile);
    std::vector<QByteArray> envBytes;
    for (const QString &entry : environment)
        envBytes.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : envBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<QByteArray> argBytes;
    for (const QString &arg : args)
        argBytes.push_back(arg.toLocal8Bit());
    // argv[0] is the program path itself.
    std::vector<char *> argv {const_cast<char *>(path.constData())};
    for (QByteArray &arg : argBytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Taken just before fork, so start-up timing includes the fork and exec.
    m_startedNs = monotonicNs();
    m_pid = fork();
    // In the child: output and errors append to the log and input reads from /dev/null; if the log
    // cannot be opened, the child keeps the parent's outputs.
    if (m_pid == 0) {
        const int out = open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, STDIN_FILENO);
        // A process group of its own, so a Ctrl-C at the terminal reaches only the benchmark,
        // whose handler lets it stop the child.
        setpgid(0, 0);
        execve(path.constData(), argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // False when fork fails and returns -1.
    return m_pid > 0;
}

// Reaps the child without blocking; once it has exited the pid is cleared, so later calls and stop
// do nothing.
bool Child::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

// Sends TERM, then polls up to 100 times at 50 ms, about five seconds, before KILL and a blocking
// wait, so the child is reaped before the pid is cleared.
void Child::stop()
{
    if (!running())
        return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        const timespec step {0, 50000000L};
        nanosleep(&step, nullptr);
    }
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

double cpuSeconds(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    // The command name is in parentheses and may hold blanks: count from its end.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line; the list starts at field 3.
    if (fields.size() < 13)
        return -1;
    // Ticks become seconds through the clock rate; e.g. 150 + 50 ticks at 100 per second give 2.0
    // s.
    return (fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Sums the first schedstat number of each thread, its nanoseconds on a CPU. A process that cannot
// be read gives no threads and -1; a thread that ends between listing and reading adds nothing.
double runSeconds(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return -1;
    double seconds = 0;
    for (const QString &thread : threads) {
        QFile file(tasks + u'/' + thread + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            seconds += file.readAll().split(' ').value(0).toLongLong() / 1e9;
    }
    return seconds;
}

// Samples CPU time every 100 ms, and any change restarts the quiet period. True once quietMs pass
// with no change; false at the deadline, on interruption, or when the process can no longer be
// read, e.g. after it exited.
bool waitQuiet(pid_t pid, int quietMs, int timeoutMs)
{
    const std::int64_t deadline = monotonicNs() + std::int64_t(timeoutMs) * 1000000;
    double last = cpuSeconds(pid);
    std::int64_t quietSince = monotonicNs();
    while (monotonicNs() < deadline) {
        if (!sleepMs(100))
            return false;
        const double now = cpuSeconds(pid);
        if (now < 0)
            return false;
        if (now != last) {
            last = now;
            quietSince = monotonicNs();
        } else if (monotonicNs() - quietSince >= std::int64_t(quietMs) * 1000000) {
            return true;
        }
    }
    return false;
}

// Takes the vector by value, so the caller's order is kept. An odd count gives the middle value,
// an even count the mean of the two middle ones: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives 2.5.
// Empty gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Prints what, then the last 30 lines of the log if it can be read; a log ending in a newline
// shows an empty last line.
void fail(const QString &what, const QString &log)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    std::fprintf(stderr, "--- end of the programs' log:\n");
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 30); i < lines.size(); ++i)
        std::fprintf(stderr, "%s\n", lines[i].constData());
}

} // namespace bench
