// Start-up: from the start of the process to its login form visible on the
// display, for the program and for a three-field Qt dialog built beside it.
// "Visible" is the first drawing inside the form's window after its map, as
// the X server reports it (DAMAGE), the same way for both. Starts its own
// MariaDB with the demo data and Xvfb with a tray host. Prints the medians
// and the ratio (ours / reference; 1.5 means we take half as long again).
// Other builds of the program named after RUNS (copies of an earlier build)
// take their turns in the same rounds, each with its ratio to the same
// reference.
//   bench_startup [RUNS] [PROGRAM...]
#include "bench/support/benchenv.h"
#include "bench/support/loginsize.h"
#include "bench/support/signin.h"
#include "bench/support/xwatch.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace bench;

namespace {

struct Subject
{
    QString name;
    QString program;
    std::vector<double> firstMs;
    std::vector<double> mappedMs;
    std::vector<double> drawnMs;
};

bool measure(XWatch &watch, const DemoEnvironment &env, const QString &log, Subject &subject,
             bool keep)
{
    Child child;
    if (!child.start(subject.program, env.environment(), log))
        return false;
    XWatch::Shown shown;
    if (!watch.waitShown(child.pid(), kLoginWidth, kLoginHeight, 60000, &shown)) {
        fail(QStringLiteral("%1: no %2x%3 window was drawn\n%4")
                 .arg(subject.name)
                 .arg(kLoginWidth)
                 .arg(kLoginHeight)
                 .arg(watch.describe()),
             log);
        return false;
    }
    if (keep) {
        subject.firstMs.push_back((shown.firstMappedNs - child.startedNs()) / 1e6);
        subject.mappedMs.push_back((shown.mappedNs - child.startedNs()) / 1e6);
        subject.drawnMs.push_back((shown.drawnNs - child.startedNs()) / 1e6);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    catchStopSignals();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir state;
    DemoEnvironment env(state.path());
    XWatch watch;
    if (!startWatchedEnvironment(env, false, watch))
        return 1;
    std::vector<Subject> subjects = {
        {QStringLiteral("reference dialog"), QStringLiteral(REFDIALOG_PROGRAM), {}, {}, {}},
        {QStringLiteral("talmeno"), QStringLiteral(TALMENO_PROGRAM), {}, {}, {}}};
    for (int i = 2; i < argc; ++i) {
        const QString program = QString::fromLocal8Bit(argv[i]);
        subjects.push_back({QStringLiteral("talmeno %1").arg(i - 1), program, {}, {}, {}});
    }
    const QString log = state.filePath(QStringLiteral("programs.log"));
    // Round 0 warms the page cache and is not counted; the two alternate so
    // that both meet the same load on the machine.
    for (int round = 0; round <= runs; ++round) {
        for (Subject &subject : subjects) {
            if (!measure(watch, env, log, subject, round > 0))
                return 1;
        }
    }
    std::printf("Start-up to a visible login form, %d runs each, medians in ms from the start "
                "of the process\n",
                runs);
    std::printf("(first window: the first the process maps, the wait window for talmeno; "
                "mapped and drawn: the login form)\n");
    for (std::size_t i = 2; i < subjects.size(); ++i)
        std::printf("talmeno %zu: %s\n", i - 1, qPrintable(subjects[i].program));
    std::printf("%-18s %13s %9s %9s   all runs (drawn)\n", "", "first window", "mapped", "drawn");
    for (const Subject &subject : subjects) {
        std::printf("%-18s %13.1f %9.1f %9.1f  ", qPrintable(subject.name),
                    median(subject.firstMs), median(subject.mappedMs), median(subject.drawnMs));
        for (double ms : subject.drawnMs)
            std::printf(" %.0f", ms);
        std::printf("\n");
    }
    for (std::size_t i = 1; i < subjects.size(); ++i)
        std::printf("ratio %s / reference (drawn): %.2f\n", qPrintable(subjects[i].name),
                    median(subjects[i].drawnMs) / median(subjects[0].drawnMs));
    return 0;
}
