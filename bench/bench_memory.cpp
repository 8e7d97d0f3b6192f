// Memory of the program signed in with its tray icon up, against a Qt tray
// program with a 24-entry menu built beside it: resident (VmRSS) and private
// (Private_Clean + Private_Dirty of smaps) memory, then the program's
// resident and private memory per mapped file, biggest first, with what the
// reference does not map at all marked "+". Both run side by side and are
// measured together: a clean page counts as private only while no other
// process maps it, so the libraries both use count as shared in both, as on
// a desktop with other Qt programs, whatever else the machine runs. Private
// dirty pages (written by the process) are shown apart. Starts its own
// MariaDB with the demo data, the SOAP peer and Xvfb with a tray host.
// Prints the ratios (ours / reference).
//   bench_memory [RUNS]
#include "bench/support/benchenv.h"
#include "bench/support/procmemory.h"
#include "bench/support/signin.h"
#include "bench/support/xwatch.h"

#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

using namespace bench;

namespace {

// Smaller mappings are summed on one line.
constexpr long kListedKb = 100;

double mb(double kb)
{
    return kb / 1024;
}

void printBreakdown(const MemoryUse &ours, const MemoryUse &reference)
{
    QSet<QString> referenceNames;
    for (const MappedUse &m : reference.mappings)
        referenceNames.insert(m.name);
    std::printf("\ntalmeno per mapped file (kB; + = not mapped by the reference)\n");
    std::printf("%8s %8s  %s\n", "resident", "private", "mapping");
    long restRss = 0;
    long restPrivate = 0;
    int rest = 0;
    long extraRss = 0;
    long extraPrivate = 0;
    for (const MappedUse &m : ours.mappings) {
        const bool extra = !referenceNames.contains(m.name);
        if (extra) {
            extraRss += m.rssKb;
            extraPrivate += m.privateKb;
        }
        if (m.rssKb >= kListedKb) {
            std::printf("%8ld %8ld  %s%s\n", m.rssKb, m.privateKb, extra ? "+ " : "  ",
                        qPrintable(m.name));
        } else {
            restRss += m.rssKb;
            restPrivate += m.privateKb;
            ++rest;
        }
    }
    std::printf("%8ld %8ld    (%d smaller mappings)\n", restRss, restPrivate, rest);
    std::printf("%8ld %8ld    in all mappings the reference does not have\n", extraRss,
                extraPrivate);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    catchStopSignals();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir state;
    DemoEnvironment env(state.path());
    XWatch watch;
    if (!startWatchedEnvironment(env, true, watch))
        return 1;
    const QString log = state.filePath(QStringLiteral("programs.log"));
    std::vector<double> rss[2];
    std::vector<double> priv[2];
    std::vector<double> dirty[2];
    MemoryUse last[2];
    for (int round = 0; round < runs; ++round) {
        Child children[2];
        if (!startTray(watch, env, QStringLiteral(REFTRAY_PROGRAM), log, children[0])
            || !startSignedIn(watch, env, QStringLiteral(TALMENO_PROGRAM), log, children[1]))
            return 1;
        for (int which : {0, 1}) {
            last[which] = readMemory(children[which].pid());
            if (last[which].rssKb < 0 || last[which].privateKb < 0) {
                std::fprintf(stderr, "cannot read the memory of process %d\n",
                             children[which].pid());
                return 1;
            }
            rss[which].push_back(last[which].rssKb);
            priv[which].push_back(last[which].privateKb);
            dirty[which].push_back(last[which].dirtyKb);
        }
    }
    std::printf("Memory with the tray icon up (talmeno signed in), %d runs, medians\n", runs);
    std::printf("%-18s %12s %12s %12s\n", "", "resident MB", "private MB", "of it dirty");
    const char *names[2] = {"reference tray", "talmeno"};
    for (int which : {0, 1}) {
        std::printf("%-18s %12.1f %12.1f %12.1f\n", names[which], mb(median(rss[which])),
                    mb(median(priv[which])), mb(median(dirty[which])));
    }
    std::printf("ratio talmeno / reference: resident %.2f, private %.2f (dirty %.2f)\n",
                median(rss[1]) / median(rss[0]), median(priv[1]) / median(priv[0]),
                median(dirty[1]) / median(dirty[0]));
    printBreakdown(last[1], last[0]);
    return 0;
}
