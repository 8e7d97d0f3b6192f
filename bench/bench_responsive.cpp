// Responsiveness: the largest gap between the ticks of a 10 ms timer while,
// nested as they nest in the program (each started by a timer while the
// previous one waits), a SOAP call waits on a server that never answers, an
// FTP fetch runs against a throttled server and the mail dialogue waits on a
// mail server that never answers. Reference: the same timer in an idle event
// loop over the same interval. Starts its own FTP and mail servers
// (tests/harness) and stops them at the end.
// Prints each round's largest gap, 99th percentile and tick count for both,
// then the medians over the rounds and their ratio.
//   bench_responsive [ROUNDS] [FETCH_KIB]   (defaults 3 and 1024: the fetch
//   lasts about 4 s at 256 KiB/s)
#include "base/textcodec.h"
#include "bench/support/benchenv.h"
#include "core/session.h"
#include "services/mail/notificationmail.h"
#include "soap/soapcall.h"
#include "update/ftpget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace bench;

namespace {

constexpr int kTickMs = 10;
constexpr double kTargetMs = 50;
// Each wait starts this long after the one it nests in.
constexpr int kNestDelayMs = 250;
constexpr int kSoapTimeoutSeconds = 9;
// The mail dialogue's "second", shortened so that its seven 20-second waits
// for a first reply from the silent server last about 6 s in all.
constexpr std::chrono::milliseconds kMailSecond {40};

// Records the gaps between the ticks of a 10 ms timer on the monotonic clock.
class Ticker
{
public:
    Ticker()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { note(); });
    }
    void start()
    {
        m_gapsMs.clear();
        m_last = m_started = monotonicNs();
        m_timer.start();
    }
    // The stretch after the last tick counts too: a freeze at the end shows.
    void stop()
    {
        note();
        m_timer.stop();
        m_seconds = (m_last - m_started) / 1e9;
    }
    double maxGapMs() const
    {
        return m_gapsMs.empty() ? 0 : *std::max_element(m_gapsMs.begin(), m_gapsMs.end());
    }
    // The n largest gaps, largest first, with when each ended (s from the start).
    std::vector<std::pair<double, double>> largest(size_t n) const
    {
        std::vector<std::pair<double, double>> gaps; // ms, s
        double at = 0;
        for (double gap : m_gapsMs) {
            at += gap / 1000;
            gaps.emplace_back(gap, at);
        }
        n = std::min(n, gaps.size());
        std::partial_sort(gaps.begin(), gaps.begin() + n, gaps.end(), std::greater<>());
        gaps.resize(n);
        return gaps;
    }
    double percentileMs(double p) const
    {
        if (m_gapsMs.empty())
            return 0;
        std::vector<double> sorted = m_gapsMs;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<size_t>(std::ceil(p * double(sorted.size())));
        return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
    }
    // The closing stretch is a gap but no tick.
    size_t ticks() const { return m_gapsMs.empty() ? 0 : m_gapsMs.size() - 1; }
    double seconds() const { return m_seconds; }

private:
    void note()
    {
        const std::int64_t now = monotonicNs();
        m_gapsMs.push_back((now - m_last) / 1e6);
        m_last = now;
    }

    QTimer m_timer;
    std::int64_t m_started = 0;
    std::int64_t m_last = 0;
    double m_seconds = 0;
    std::vector<double> m_gapsMs;
};

// Accepts connections and never says a word.
class SilentServer
{
public:
    bool listen()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_held.push_back(socket); // owned by the server
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    std::vector<QTcpSocket *> m_held;
};

struct Span
{
    double fromS = -1;
    double toS = -1;
    bool ok = false;
};

// The three waits against their silent or slow servers.
struct Scenario
{
    SoapEndpoint endpoint;
    QString ftpServer;
    InstallationData install;
    QByteArray content; // what the fetch must bring
    QString fetched;
    NotificationMailer *mailer = nullptr;

    // Runs the waits nested, ticker running, and prints when each ran;
    // false when one of them ended in a way it should not.
    bool runNested(Ticker &ticker) const
    {
        QFile::remove(fetched);
        std::int64_t origin = 0;
        const auto at = [&origin] {
            return (monotonicNs() - origin) / 1e9;
        };
        Span soap, ftp, mail;
        const auto runMail = [&] {
            mail.fromS = at();
            mail.ok = !mailer->SendNotificationMail(
                QStringLiteral("ana@example.com"), QStringLiteral("ADMIN"),
                QStringLiteral("responsiveness"), QStringLiteral("Dic 13/2026 - 10:00"), 1);
            mail.toS = at();
        };
        const auto runFtp = [&] {
            ftp.fromS = at();
            QTimer::singleShot(kNestDelayMs, runMail);
            FtpConnection connection(ftpServer, install);
            QFile file(fetched);
            ftp.ok = connection.get(QStringLiteral("v7/responsive.bin"), fetched)
                && file.open(QIODevice::ReadOnly) && file.readAll() == content;
            ftp.toS = at();
        };
        QEventLoop done;
        QTimer::singleShot(kNestDelayMs, [&] {
            soap.fromS = at();
            QTimer::singleShot(kNestDelayMs, runFtp);
            SoapRequest request = SoapRequestFor(QStringLiteral("getclima"));
            request.parameters = {{QStringLiteral("cod"), QStringLiteral("01")}};
            soap.ok = !SoapCall(endpoint, request).ok;
            soap.toS = at();
            done.quit();
        });
        origin = monotonicNs();
        ticker.start();
        done.exec();
        ticker.stop();

        std::printf("  SOAP call on a silent server      %5.2f - %5.2f s  %s\n", soap.fromS,
                    soap.toS, soap.ok ? "gave up, as it should" : "UNEXPECTED ANSWER");
        std::printf("  FTP fetch, %5lld KiB at 256 KiB/s %5.2f - %5.2f s  %s\n",
                    static_cast<long long>(content.size() / 1024), ftp.fromS, ftp.toS,
                    ftp.ok ? "arrived whole" : "FAILED");
        std::printf("  mail dialogue on a silent server  %5.2f - %5.2f s  %s\n", mail.fromS,
                    mail.toS, mail.ok ? "gave up, as it should" : "UNEXPECTED SUCCESS");
        return soap.ok && ftp.ok && mail.ok;
    }
};

void print(const char *name, const Ticker &ticker)
{
    std::printf("  %-34s %8.1f %8.1f %7zu   ", name, ticker.maxGapMs(), ticker.percentileMs(0.99),
                ticker.ticks());
    for (const auto &[ms, endS] : ticker.largest(3))
        std::printf(" %.0f@%.2f", ms, endS);
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    catchStopSignals();
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int fetchKiB = argc > 2 ? std::max(1, atoi(argv[2])) : 1024;

    QTemporaryDir state;
    Services services(state.path());
    if (!services.start(QStringLiteral("ftp.sh")) || !services.start(QStringLiteral("smtp.sh")))
        return 1;
    SilentServer soapPeer;
    if (!soapPeer.listen()) {
        std::fprintf(stderr, "no port for the silent SOAP server\n");
        return 1;
    }

    Scenario scenario;
    // The file to fetch, random so that a byte out of place shows.
    scenario.content = QByteArray(fetchKiB * 1024, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(scenario.content.data()),
                                          scenario.content.size() / 4);
    const QString root = services.stateText(QStringLiteral("ftp.root"));
    {
        QFile file(root + QStringLiteral("/v7/responsive.bin"));
        if (!file.open(QIODevice::WriteOnly)
            || file.write(scenario.content) != scenario.content.size()) {
            std::fprintf(stderr, "cannot write the file to fetch under %s\n", qPrintable(root));
            return 1;
        }
    }
    scenario.install.ftpUserEncoded = EncodeText(services.stateText(QStringLiteral("ftp.user")));
    scenario.install.ftpPasswordEncoded =
        EncodeText(services.stateText(QStringLiteral("ftp.password")));
    scenario.ftpServer =
        QStringLiteral("127.0.0.1:") + services.stateText(QStringLiteral("ftp-slow.port"));
    scenario.fetched = state.filePath(QStringLiteral("responsive.bin"));

    AppParams.mailserver =
        QStringLiteral("127.0.0.1:") + services.stateText(QStringLiteral("smtp-silent.port"));
    NotificationMailer mailer;
    mailer.waiter().setSecond(kMailSecond);
    scenario.mailer = &mailer;

    scenario.endpoint.serviceUrl = QStringLiteral("http://127.0.0.1:%1").arg(soapPeer.port());
    scenario.endpoint.serviceNamespace = QStringLiteral("urn:talmeno");
    scenario.endpoint.actionPrefix = QStringLiteral("urn:talmeno-action");
    scenario.endpoint.timeoutSeconds = kSoapTimeoutSeconds;

    std::vector<double> oursMax, oursP99, idleMax, idleP99;
    bool allRight = true;
    for (int round = 1; round <= rounds && !interrupted; ++round) {
        std::printf("Round %d of %d: waits, each started inside the one before (from the "
                    "round's start)\n",
                    round, rounds);
        Ticker ours;
        allRight = scenario.runNested(ours) && allRight;

        // The same timer with nothing else to do, over as long.
        Ticker idle;
        QEventLoop idleLoop;
        QTimer::singleShot(int(ours.seconds() * 1000), &idleLoop, &QEventLoop::quit);
        idle.start();
        idleLoop.exec();
        idle.stop();

        std::printf("  gaps between %d ms ticks over %.1f s  max ms   p99 ms   ticks    "
                    "largest: ms@s\n",
                    kTickMs, ours.seconds());
        print("talmeno (SOAP + FTP + mail waits)", ours);
        print("reference (idle event loop)", idle);
        oursMax.push_back(ours.maxGapMs());
        oursP99.push_back(ours.percentileMs(0.99));
        idleMax.push_back(idle.maxGapMs());
        idleP99.push_back(idle.percentileMs(0.99));
    }
    if (interrupted)
        return 1;

    std::printf("\nMedian of %d rounds      max gap ms   p99 ms\n", rounds);
    std::printf("talmeno                  %10.1f %8.1f\n", median(oursMax), median(oursP99));
    std::printf("reference                %10.1f %8.1f\n", median(idleMax), median(idleP99));
    if (median(idleMax) > 0)
        std::printf("ratio of the largest gaps talmeno / reference: %.2f\n",
                    median(oursMax) / median(idleMax));
    std::printf("target: largest gap under %.0f ms: %s (median of the rounds' largest gaps)\n",
                kTargetMs, median(oursMax) < kTargetMs ? "met" : "NOT met");
    return allRight ? 0 : 1;
}
