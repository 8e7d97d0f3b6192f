// Memory of the program signed in with its tray icon up, against a Qt tray
// program with a 24-entry menu built beside it: resident (VmRSS) and private
// (Private_Clean + Private_Dirty of smaps) memory, then the program's
// resident, private and dirty memory per mapped file, biggest first, with
// what the reference does not map at all marked "+". Both run side by side and are
// measured together: a clean page counts as private only while no other
// process maps it, so the libraries both use count as shared in both, as on
// a desktop with other Qt programs, whatever else the machine runs. Private
// dirty pages (written by the process) are shown apart. Starts its own
// MariaDB with the demo data, the SOAP peer and Xvfb with a tray host.
// The site has an FTP update server with one signed database patch, which
// the database is set back before each start, so that every program signed
// in fetches and applies it after the login, as at a site that updates.
// Prints the ratios (ours / reference). Other builds of the program given
// after RUNS (copies of an earlier build, say) are measured in the same
// rounds, taking turns, each against the reference started beside it.
// With --minutes N, the program alone signed in for N minutes instead
// (bench/memory_soak.cpp).
//   bench_memory [RUNS] [PROGRAM...]
//   bench_memory --minutes N
#include "bench/memory_soak.h"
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
    std::printf("%8s %8s %8s  %s\n", "resident", "private", "dirty", "mapping");
    MappedUse rest;
    int restCount = 0;
    MappedUse extra;
    const auto addTo = [](MappedUse &sum, const MappedUse &m) {
        sum.rssKb += m.rssKb;
        sum.privateKb += m.privateKb;
        sum.dirtyKb += m.dirtyKb;
    };
    for (const MappedUse &m : ours.mappings) {
        const bool notInReference = !referenceNames.contains(m.name);
        if (notInReference)
            addTo(extra, m);
        if (m.rssKb >= kListedKb) {
            std::printf("%8ld %8ld %8ld  %s%s\n", m.rssKb, m.privateKb, m.dirtyKb,
                        notInReference ? "+ " : "  ", qPrintable(m.name));
        } else {
            addTo(rest, m);
            ++restCount;
        }
    }
    std::printf("%8ld %8ld %8ld    (%d smaller mappings)\n", rest.rssKb, rest.privateKb,
                rest.dirtyKb, restCount);
    std::printf("%8ld %8ld %8ld    in all mappings the reference does not have\n", extra.rssKb,
                extra.privateKb, extra.dirtyKb);
}

// Resident, private and dirty kB of one program over the rounds.
struct Figures
{
    std::vector<double> rss;
    std::vector<double> priv;
    std::vector<double> dirty;

    void add(const MemoryUse &use)
    {
        rss.push_back(use.rssKb);
        priv.push_back(use.privateKb);
        dirty.push_back(use.dirtyKb);
    }
    void append(const Figures &other)
    {
        rss.insert(rss.end(), other.rss.begin(), other.rss.end());
        priv.insert(priv.end(), other.priv.begin(), other.priv.end());
        dirty.insert(dirty.end(), other.dirty.begin(), other.dirty.end());
    }
};

// A build of the program, measured with the reference running beside it
// ([0] the reference, [1] the program).
struct Series
{
    QString program;
    Figures figures[2];
    MemoryUse last[2];
};

void printRow(const char *name, const Figures &figures)
{
    std::printf("%-18s %12.1f %12.1f %12.1f\n", name, mb(median(figures.rss)),
                mb(median(figures.priv)), mb(median(figures.dirty)));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    catchStopSignals();
    if (argc == 3 && qstrcmp(argv[1], "--minutes") == 0)
        return runMemorySoak(std::max(1, atoi(argv[2])));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    std::vector<Series> series(1);
    series[0].program = QStringLiteral(TALMENO_PROGRAM);
    for (int i = 2; i < argc; ++i) {
        series.emplace_back();
        series.back().program = QString::fromLocal8Bit(argv[i]);
    }
    QTemporaryDir state;
    DemoEnvironment env(state.path());
    env.setUpdateServer(QStringLiteral(TALBASE_TOOL));
    XWatch watch;
    if (!startWatchedEnvironment(env, true, watch))
        return 1;
    const QString log = state.filePath(QStringLiteral("programs.log"));
    for (int round = 0; round < runs; ++round) {
        // Each round starts with another program, so that none always goes first.
        for (std::size_t k = 0; k < series.size(); ++k) {
            Series &measured = series[(round + k) % series.size()];
            Child children[2];
            if (!env.unpatch()
                || !startTray(watch, env, QStringLiteral(REFTRAY_PROGRAM), log, children[0])
                || !startSignedIn(watch, env, measured.program, log, children[1]))
                return 1;
            if (!env.patched()) {
                fail(QStringLiteral("the patch step did not apply the update server's patch"), log);
                return 1;
            }
            for (int which : {0, 1}) {
                const MemoryUse use = readMemory(children[which].pid());
                if (use.rssKb < 0 || use.privateKb < 0) {
                    std::fprintf(stderr, "cannot read the memory of process %d\n",
                                 children[which].pid());
                    return 1;
                }
                measured.figures[which].add(use);
                measured.last[which] = use;
            }
        }
    }
    std::printf("Memory with the tray icon up (talmeno signed in), %d runs, medians\n", runs);
    std::printf("%-18s %12s %12s %12s\n", "", "resident MB", "private MB", "of it dirty");
    Figures references;
    for (const Series &measured : series)
        references.append(measured.figures[0]);
    printRow("reference tray", references);
    for (const Series &measured : series) {
        const Figures &ours = measured.figures[1];
        const Figures &beside = measured.figures[0];
        if (series.size() > 1)
            std::printf("%s\n", qPrintable(measured.program));
        printRow("talmeno", ours);
        std::printf("ratio talmeno / reference: resident %.2f, private %.2f (dirty %.2f)\n",
                    median(ours.rss) / median(beside.rss), median(ours.priv) / median(beside.priv),
                    median(ours.dirty) / median(beside.dirty));
    }
    printBreakdown(series[0].last[1], series[0].last[0]);
    return 0;
}
