// Idle CPU: the program signed in with its tray icon up and every timer
// running against the SOAP peer, and a Qt tray program with a 24-entry menu
// beside it, measured over the same interval (utime + stime of /proc/PID/stat).
// Starts its own MariaDB with the demo data, the SOAP peer and Xvfb with a
// tray host. Prints % of one core for both and the ratio (ours / reference).
//   bench_idlecpu [SECONDS]
#include "bench/support/benchenv.h"
#include "bench/support/signin.h"
#include "bench/support/xwatch.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace bench;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    catchStopSignals();
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    QTemporaryDir state;
    DemoEnvironment env(state.path());
    if (!env.start(true)) {
        std::fprintf(stderr, "the demo environment did not start\n");
        return 1;
    }
    XWatch watch;
    if (!watch.open(env.display())) {
        std::fprintf(stderr, "cannot watch the display %s\n", qPrintable(env.display()));
        return 1;
    }
    const QString log = state.filePath(QStringLiteral("programs.log"));
    Child reference;
    Child ours;
    if (!startTray(watch, env, QStringLiteral(REFTRAY_PROGRAM), log, reference)
        || !startSignedIn(watch, env, QStringLiteral(TALMENO_PROGRAM), log, ours))
        return 1;
    const double refStart = cpuSeconds(reference.pid());
    const double ourStart = cpuSeconds(ours.pid());
    const std::int64_t start = monotonicNs();
    if (!sleepMs(seconds * 1000))
        return 1;
    const double elapsed = (monotonicNs() - start) / 1e9;
    const double refUsed = cpuSeconds(reference.pid()) - refStart;
    const double ourUsed = cpuSeconds(ours.pid()) - ourStart;
    if (!reference.running() || !ours.running()) {
        std::fprintf(stderr, "a program ended during the measurement (log: %s)\n",
                     qPrintable(log));
        return 1;
    }
    const double tick = 1.0 / sysconf(_SC_CLK_TCK);
    std::printf("Idle CPU over %.0f s (utime + stime, in steps of %.0f ms), %% of one core\n",
                elapsed, tick * 1000);
    std::printf("%-18s %8.3f %%  (%.2f s)\n", "reference tray", 100 * refUsed / elapsed, refUsed);
    std::printf("%-18s %8.3f %%  (%.2f s)\n", "talmeno", 100 * ourUsed / elapsed, ourUsed);
    // A reference that used no measurable time leaves no ratio.
    if (refUsed > 0)
        std::printf("ratio talmeno / reference: %.2f\n", ourUsed / refUsed);
    else
        std::printf("ratio talmeno / reference: - (the reference used less than one step)\n");
    return 0;
}
