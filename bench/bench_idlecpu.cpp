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
    XWatch watch;
    if (!startWatchedEnvironment(env, true, watch))
        return 1;
    const QString log = state.filePath(QStringLiteral("programs.log"));
    Child reference;
    Child ours;
    if (!startTray(watch, env, QStringLiteral(REFTRAY_PROGRAM), log, reference)
        || !startSignedIn(watch, env, QStringLiteral(TALMENO_PROGRAM), log, ours))
        return 1;
    const pid_t pids[2] = {reference.pid(), ours.pid()};
    double ticks[2];
    double exact[2];
    for (int i : {0, 1}) {
        ticks[i] = cpuSeconds(pids[i]);
        exact[i] = runSeconds(pids[i]);
    }
    const std::int64_t start = monotonicNs();
    if (!sleepMs(seconds * 1000)) {
        std::fprintf(stderr, "interrupted\n");
        return 1;
    }
    const double elapsed = (monotonicNs() - start) / 1e9;
    for (int i : {0, 1}) {
        ticks[i] = cpuSeconds(pids[i]) - ticks[i];
        exact[i] = runSeconds(pids[i]) - exact[i];
    }
    if (!reference.running() || !ours.running()) {
        fail(QStringLiteral("a program ended during the measurement"), log);
        return 1;
    }
    std::printf("Idle CPU over %.0f s, %% of one core: utime + stime (steps of %.0f ms) and the "
                "scheduler's count (ns)\n",
                elapsed, 1000.0 / sysconf(_SC_CLK_TCK));
    const char *names[2] = {"reference tray", "talmeno"};
    for (int i : {0, 1}) {
        std::printf("%-18s %8.3f %%  %8.4f %%  (%.3f s)\n", names[i], 100 * ticks[i] / elapsed,
                    100 * exact[i] / elapsed, exact[i]);
    }
    // An idle Qt program with no timer of its own may not run at all.
    if (exact[0] > 0)
        std::printf("ratio talmeno / reference (scheduler's count): %.2f\n", exact[1] / exact[0]);
    else
        std::printf("ratio talmeno / reference: - (the reference did not run at all)\n");
    return 0;
}
