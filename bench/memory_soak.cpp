// The long mode of bench_memory: the program signed in as ADMIN with every
// timer running against the demo's SOAP answers (weather, news, a picture)
// and the mail server, one system message (pop-up and mail) and one
// document to forward put in every minute. Once a minute: resident
// (VmRSS), private and dirty (smaps) memory, open file descriptors
// (/proc/PID/fd) and threads (Threads of /proc/PID/status). The growth per
// hour is the least-squares slope of the samples after the first five
// minutes, when start-up caches, the first pop-up and the first fetches are
// in.
#include "bench/memory_soak.h"

#include "bench/support/benchenv.h"
#include "bench/support/procmemory.h"
#include "bench/support/signin.h"
#include "bench/support/xwatch.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>
#include <ctime>

namespace bench {

namespace {

// Samples taken before this minute count in neither the slope nor the descriptor and thread
// ranges. Because each sample is read just after its due time, the sample of minute 5 already
// counts, so a 7-minute run gives three settled points.
constexpr int kSettleMinutes = 5;
// Named connection shared by exec and scalar; runMemorySoak opens it before anything is put in.
const QString kConnection = QStringLiteral("soak");

// One row of the printed table; minute is the measured time since start, slightly past the due
// minute because the reading follows the wake-up.
struct Sample
{
    double minute = 0;
    long rssKb = 0;
    long privateKb = 0;
    long dirtyKb = 0;
    int fds = 0;
    int threads = 0;
};

int openFds(pid_t pid)
{
    // An unreadable or missing fd folder lists nothing, so this yields 0 rather than failing.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

int threadCount(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    // -1 when the file cannot be read or lacks the line; such a sample then pulls threadsLow down
    // to -1.
    return -1;
}

// Binds values positionally, prints the failed statement with the driver's error and returns
// false, which putIn passes on so the run stops.
bool exec(const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(QSqlDatabase::database(kConnection));
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (q.exec())
        return true;
    std::fprintf(stderr, "statement failed: %s\n  %s\n", qPrintable(sql),
                 qPrintable(q.lastError().text()));
    return false;
}

int scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(kConnection));
    // -1 both when the statement fails and when it returns no row, so a printed -1 means the count
    // could not be read.
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

// One message for ADMIN (pop-up and mail) and one document of company 01.
bool putIn(int n)
{
    // n is the minute number counting from 1, padded to four digits: 7 gives S-0007 and codacc
    // BS-0007, which the later like 'S-%' count picks up.
    const QString doccod = QStringLiteral("S-%1").arg(n, 4, 10, QLatin1Char('0'));
    const QString codacc = QStringLiteral("B") + doccod;
    // The three inserts run in order and stop at the first failure, so a failed message insert
    // also skips that minute's document.
    return exec(QStringLiteral(
                    "insert into talmeno.sysmsg (tipmsg,usrini,usrfin,detmsg,fecmsg,"
                    "estado,codcia) values (1,'Banco de pruebas','ADMIN',?,now(),0,'01')"),
                {QStringLiteral("Aviso de prueba %1").arg(n)})
        && exec(QStringLiteral("insert into gdb01.irsedoc (codacc,ciaruc,doctip,doccod,fecgen,"
                               "fecemi,docleg,tipamb,valdoc,tipoid,userid,docenv,bloqueo) values "
                               "(?,'0990000000001','01',?,now(),curdate(),?,'1',100.00,'04',"
                               "'ADMIN',0,0)"),
                {codacc, doccod, QStringLiteral("001-003-") + doccod})
        && exec(QStringLiteral("insert into gim01.docgen (codacc,detdoc) values (?,?)"),
                {codacc, QStringLiteral("<factura><numero>%1</numero></factura>").arg(doccod)});
}

} // namespace

// Returns 1 on a start-up, connection, interruption or insert failure, or if the program ends
// early; otherwise 0, even when fewer items were shown or forwarded than were put in.
int runMemorySoak(int minutes)
{
    QTemporaryDir state;
    DemoEnvironment env(state.path());
    env.setDemoAnswers(true);
    env.setMail(true);
    XWatch watch;
    if (!startWatchedEnvironment(env, true, watch))
        return 1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), kConnection);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(env.services().stateText(QStringLiteral("mariadb.port")).toInt());
        db.setUserName(QStringLiteral("root"));
        if (!db.open()) {
            std::fprintf(stderr, "cannot open the database: %s\n",
                         qPrintable(db.lastError().text()));
            return 1;
        }
    }
    const QString log = state.filePath(QStringLiteral("programs.log"));
    Child ours;
    if (!startSignedIn(watch, env, QStringLiteral(TALMENO_PROGRAM), log, ours))
        return 1;
    // Wall-clock time is used only for the printed start; the schedule uses monotonicNs, so clock
    // changes do not move the samples.
    const time_t began = time(nullptr);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", gmtime(&began));
    std::printf("Signed in for %d minutes from %s, a message and a document put in every "
                "minute\n",
                minutes, when);
    std::printf("%6s %12s %12s %12s %5s %7s\n", "minute", "resident kB", "private kB", "dirty kB",
                "fds", "threads");
    std::fflush(stdout);
    std::vector<Sample> samples;
    const std::int64_t start = monotonicNs();
    // Takes minutes + 1 samples; minute 0 is read right after sign-in, before anything is put in.
    for (int minute = 0; minute <= minutes; ++minute) {
        // Due times are fixed offsets from start, so a slow iteration does not push later samples
        // back; when due has already passed there is no sleep.
        const std::int64_t due = start + std::int64_t(minute) * 60 * 1000000000;
        const std::int64_t now = monotonicNs();
        if (due > now && !sleepMs(int((due - now) / 1000000))) {
            std::fprintf(stderr, "interrupted\n");
            return 1;
        }
        if (!ours.running()) {
            fail(QStringLiteral("the program ended during the run"), log);
            return 1;
        }
        const MemoryUse use = readMemory(ours.pid());
        Sample s;
        s.minute = (monotonicNs() - start) / 60e9;
        s.rssKb = use.rssKb;
        s.privateKb = use.privateKb;
        s.dirtyKb = use.dirtyKb;
        s.fds = openFds(ours.pid());
        s.threads = threadCount(ours.pid());
        samples.push_back(s);
        std::printf("%6.1f %12ld %12ld %12ld %5d %7d\n", s.minute, s.rssKb, s.privateKb, s.dirtyKb,
                    s.fds, s.threads);
        std::fflush(stdout);
        // Iterations 0 to minutes - 1 put in numbers 1 to minutes, matching the counts printed
        // below.
        if (minute < minutes && !putIn(minute + 1))
            return 1;
    }
    // What the run delivered: every message shown and mailed but the last
    // minute's, every document forwarded.
    const int shown = scalar(QStringLiteral(
        "select count(*) from talmeno.sysmsg where usrini = 'Banco de pruebas' and estado >= 7"));
    const int forwarded = scalar(QStringLiteral(
        "select count(*) from gdb01.irsedoc where doccod like 'S-%' and docenv = 1"));
    std::printf("put in %d messages and %d documents: %d shown and mailed, %d forwarded\n", minutes,
                minutes, shown, forwarded);

    // Least-squares slope over the minutes after the first ones, per hour.
    const auto mbPerHour = [&](long Sample::*field) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Sample &s : samples) {
            if (s.minute < kSettleMinutes)
                continue;
            // kB over 1024 gives MB, the unit of the slope.
            const double y = s.*field / 1024.0;
            n += 1;
            sx += s.minute;
            sy += y;
            sxx += s.minute * s.minute;
            sxy += s.minute * y;
        }
        // Fits y = a + b·minute; slope b = (n·sxy − sx·sy)/d in MB per minute, times 60 per hour.
        // Example: 100, 101, 102 MB at minutes 5, 6, 7 give n=3, sx=18, sy=303, sxx=110, sxy=1820,
        // d=6, numerator 6, so 1 MB/min, +60 MB/h.
        const double d = n * sxx - sx * sx;
        // Fewer than two points, or all at one minute, make d zero, and 0.0 is returned instead of
        // dividing.
        return n >= 2 && d != 0 ? 60 * (n * sxy - sx * sy) / d : 0.0;
    };
    // These start values stay only with no settled sample, and they are printed only past the
    // length check below.
    int fdsLow = INT_MAX, fdsHigh = 0, threadsLow = INT_MAX, threadsHigh = 0;
    for (const Sample &s : samples) {
        if (s.minute < kSettleMinutes)
            continue;
        fdsLow = std::min(fdsLow, s.fds);
        fdsHigh = std::max(fdsHigh, s.fds);
        threadsLow = std::min(threadsLow, s.threads);
        threadsHigh = std::max(threadsHigh, s.threads);
    }
    // Checked after the delivery line, so a short run still reports what was delivered and returns
    // 0.
    if (minutes <= kSettleMinutes + 1) {
        std::printf("too short for a growth figure (more than %d minutes needed)\n",
                    kSettleMinutes + 1);
        return 0;
    }
    std::printf("growth per hour after minute %d (least squares): resident %+.2f MB, private "
                "%+.2f MB, dirty %+.2f MB (target: under 1 MB)\n",
                kSettleMinutes, mbPerHour(&Sample::rssKb), mbPerHour(&Sample::privateKb),
                mbPerHour(&Sample::dirtyKb));
    std::printf("after minute %d: file descriptors %d..%d, threads %d..%d (target: flat)\n",
                kSettleMinutes, fdsLow, fdsHigh, threadsLow, threadsHigh);
    return 0;
}

} // namespace bench
