// Many workstations: K copies of the program's background work (the main
// form's notification, forwarding and feed timers at their own intervals),
// each a process of its own signed in to company 01 as a user of its own,
// against one MariaDB server, the SOAP peer and the mail server. Starts all
// of them in a state folder of its own and stops them at the end.
//
// For each K: documents and system messages are put in, the workstations
// start and deliver them; once everything is delivered the server's own
// counters (SHOW GLOBAL STATUS) are read before and after an idle interval.
// Prints statements per second per idle workstation and how many idle
// workstations one server carries per 1,000 statements/s, and checks that
// every document reached the peer once and every message was shown (and,
// for users with nivel2, mailed) once. Also prints the memory of the workers.
//
// With --cluster the database is a three-node Galera cluster
// (tests/harness/galera.sh) and the workstations take the nodes in turn;
// the counters are those of all three nodes together.
//   bench_workstations [--workstations 1,50,200] [--seconds 48] [--cluster]
#include "bench/support/benchenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <signal.h>

using namespace bench;

namespace {

constexpr int kDocumentsPerRound = 20;
constexpr int kMessagesPerUser = 2;
constexpr int kMailEvery = 5; // every fifth user has nivel2 and an address
constexpr int kStartTimeoutS = 180;
constexpr int kDeliveryTimeoutS = 240;
// Connections each workstation opens (DbConn1..4).
constexpr int kConnectionsPerWorkstation = 4;
// The benchmark's own connection to each node; the first one writes and checks.
QStringList g_connections;
const QStringList kCounters {
    QStringLiteral("Questions"),        QStringLiteral("Queries"),
    QStringLiteral("Com_select"),       QStringLiteral("Com_update"),
    QStringLiteral("Com_insert"),       QStringLiteral("Com_do"),
    QStringLiteral("Com_stmt_prepare"), QStringLiteral("Com_stmt_execute")};

QString userId(int n)
{
    return QStringLiteral("W%1").arg(n, 4, 10, QLatin1Char('0'));
}

bool mails(int n)
{
    return n % kMailEvery == 0;
}

QString mailChannel(int n)
{
    return userId(n).toLower();
}

QSqlQuery exec(const QString &sql, const QVariantList &values = {},
               const QString &connection = g_connections.first())
{
    QSqlQuery q(QSqlDatabase::database(connection));
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        std::fprintf(stderr, "statement failed: %s\n  %s\n", qPrintable(sql),
                     qPrintable(q.lastError().text()));
    return q;
}

int scalar(const QString &sql)
{
    QSqlQuery q = exec(sql);
    return q.next() ? q.value(0).toInt() : -1;
}

// The server's counters, summed over the nodes.
QMap<QString, double> counters()
{
    QMap<QString, double> values;
    for (const QString &connection : std::as_const(g_connections)) {
        QSqlQuery q(QSqlDatabase::database(connection));
        q.exec(QStringLiteral("SHOW GLOBAL STATUS"));
        while (q.next()) {
            const QString name = q.value(0).toString();
            if (kCounters.contains(name))
                values[name] += q.value(1).toDouble();
        }
    }
    return values;
}

// Waits until every node has applied what was committed so far.
void syncNodes()
{
    if (g_connections.size() > 1) {
        for (const QString &connection : std::as_const(g_connections))
            exec(QStringLiteral("select count(*) from talmeno.sysmsg"), {}, connection);
    }
}

// Resident and proportional set sizes of a process in KiB (smaps_rollup).
QPair<qint64, qint64> memoryKiB(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    qint64 rss = 0;
    qint64 pss = 0;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "Rss:")
                rss = parts[1].toLongLong();
            else if (parts.size() >= 2 && parts[0] == "Pss:")
                pss = parts[1].toLongLong();
        }
    }
    return {rss, pss};
}

QList<QByteArray> fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// The users of the workstations: pop-ups for all, mail for every fifth.
bool addUsers(int count)
{
    for (int n = 1; n <= count; ++n) {
        const QString address = mails(n) ? mailChannel(n) + QStringLiteral("@bench.test")
                                         : QStringLiteral(""); // not NULL
        exec(QStringLiteral("insert into talmeno.usuarios (userid,usrnom,passwr,usrhst,notif,"
                            "nivel1,nivel2,estado,correo) values (?,?,'','bench',1,1,?,1,?)"),
             {userId(n), QStringLiteral("Puesto %1").arg(n), mails(n) ? 1 : 0, address});
    }
    return scalar(QStringLiteral("select count(*) from talmeno.usuarios where usrhst = 'bench'"))
        == count;
}

struct Round
{
    int k = 0;
    QString tag;
    QStringList documents; // doccod of every unsent document at the start
    QMap<int, int> messageUser; // codigo -> workstation number
    QMap<int, QString> messageText;
};

void putIn(Round &round)
{
    for (int i = 1; i <= kDocumentsPerRound; ++i) {
        const QString doccod =
            QStringLiteral("%1-%2").arg(round.tag).arg(i, 3, 10, QLatin1Char('0'));
        const QString codacc = QStringLiteral("B") + doccod;
        exec(QStringLiteral("insert into gdb01.irsedoc (codacc,ciaruc,doctip,doccod,fecgen,fecemi,"
                            "docleg,tipamb,valdoc,tipoid,userid,docenv,bloqueo) values "
                            "(?,'0990000000001','01',?,now() - interval ? minute,curdate(),?,'1',"
                            "100.00,'04','ADMIN',0,0)"),
             {codacc, doccod, i, QStringLiteral("001-002-") + doccod});
        exec(QStringLiteral("insert into gim01.docgen (codacc,detdoc) values (?,?)"),
             {codacc, QStringLiteral("<factura><numero>%1</numero></factura>").arg(doccod)});
    }
    QSqlQuery unsent = exec(QStringLiteral("select doccod from gdb01.irsedoc where docenv = 0"));
    while (unsent.next())
        round.documents << unsent.value(0).toString();
    for (int n = 1; n <= round.k; ++n) {
        for (int m = 1; m <= kMessagesPerUser; ++m) {
            const QString text = QStringLiteral("Aviso %1-%2-%3").arg(round.tag, userId(n)).arg(m);
            QSqlQuery q = exec(QStringLiteral("insert into talmeno.sysmsg (tipmsg,usrini,usrfin,"
                                              "detmsg,fecmsg,estado,codcia) values "
                                              "(1,'Banco de pruebas',?,?,now(),0,'01')"),
                               {userId(n), text});
            const int codigo = q.lastInsertId().toInt();
            round.messageUser[codigo] = n;
            round.messageText[codigo] = text;
        }
    }
}

int expectedEstado(int n)
{
    return 2 + (mails(n) ? 5 : 0); // shown; mailed
}

bool delivered(const Round &round)
{
    const int unsent =
        scalar(QStringLiteral("select count(*) from gdb01.irsedoc where docenv = 0"));
    if (unsent != 0)
        return false;
    QSqlQuery q =
        exec(QStringLiteral("select codigo,estado from talmeno.sysmsg where usrfin like 'W%'"));
    int done = 0;
    while (q.next()) {
        const int codigo = q.value(0).toInt();
        if (round.messageUser.contains(codigo)
            && q.value(1).toInt() >= expectedEstado(round.messageUser[codigo]))
            ++done;
    }
    return done == round.messageUser.size();
}

// Each check prints what is wrong; true when all hold.
bool check(const Round &round, const QString &state, const QString &reports, qsizetype firstRecord)
{
    bool ok = true;
    // Documents: each one once at the peer, and marked as sent.
    QMap<QString, int> received;
    const QList<QByteArray> records =
        fileLines(state + QStringLiteral("/soap/records/default.jsonl"));
    for (qsizetype i = firstRecord; i < records.size(); ++i) {
        const QJsonObject record = QJsonDocument::fromJson(records[i]).object();
        if (record.value(u"method").toString() == u"rcvxml")
            ++received[record.value(u"values").toObject().value(u"doccod").toString()];
    }
    for (const QString &doccod : round.documents) {
        if (received.value(doccod) != 1) {
            std::fprintf(stderr, "document %s reached the peer %d times\n", qPrintable(doccod),
                         received.value(doccod));
            ok = false;
        }
    }
    if (received.size() != round.documents.size()) {
        std::fprintf(stderr, "the peer received %lld documents, %lld were waiting\n",
                     qlonglong(received.size()), qlonglong(round.documents.size()));
        ok = false;
    }
    // Messages: estado, pop-ups of the user's own workstation, mails.
    QMap<int, int> shown;
    for (int n = 1; n <= round.k; ++n) {
        for (const QByteArray &line :
             fileLines(reports + u'/' + userId(n) + QStringLiteral(".popups")))
            shown[line.toInt()] += 1000 * n; // the workstation that showed it
    }
    QSqlQuery q =
        exec(QStringLiteral("select codigo,estado from talmeno.sysmsg where usrfin like 'W%'"));
    QMap<int, int> estado;
    while (q.next())
        estado[q.value(0).toInt()] = q.value(1).toInt();
    for (auto it = round.messageUser.cbegin(); it != round.messageUser.cend(); ++it) {
        const int codigo = it.key();
        const int n = it.value();
        if (estado.value(codigo) != expectedEstado(n)) {
            std::fprintf(stderr, "message %d has estado %d, not %d\n", codigo, estado.value(codigo),
                         expectedEstado(n));
            ok = false;
        }
        if (shown.value(codigo) != 1000 * n) {
            std::fprintf(stderr, "message %d of %s: pop-ups shown %s\n", codigo,
                         qPrintable(userId(n)),
                         shown.value(codigo) ? "more than once or elsewhere" : "never");
            ok = false;
        }
        if (!mails(n))
            continue;
        const QString folder = state + QStringLiteral("/smtp/mail/") + mailChannel(n);
        int copies = 0;
        const QStringList mailFiles =
            QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files);
        for (const QString &name : mailFiles) {
            QFile mail(folder + u'/' + name);
            if (mail.open(QIODevice::ReadOnly)
                && mail.readAll().contains(round.messageText[codigo].toUtf8()))
                ++copies;
        }
        if (copies != 1) {
            std::fprintf(stderr, "message %d reached the mail server %d times\n", codigo, copies);
            ok = false;
        }
    }
    return ok;
}

// Stops every worker: TERM to all first, so that they end side by side.
void stopAll(std::vector<std::unique_ptr<Child>> &workers)
{
    for (auto &worker : workers) {
        if (worker->running())
            kill(worker->pid(), SIGTERM);
    }
    for (auto &worker : workers)
        worker->stop();
}

struct Figures
{
    int k = 0;
    double seconds = 0;
    QMap<QString, double> perSecond; // per workstation
    double rssMiB = 0; // of all workers together
    double pssMiB = 0;
    bool once = false; // every document and message once
};

// Where the workstations go: their environment, and the installation files
// they take in turn (one per node).
struct Site
{
    QStringList environment;
    QStringList installFiles;
};

bool runRound(Round &round, const Site &site, const QString &state, int seconds, Figures *figures)
{
    const QString reports = state + QStringLiteral("/reports-") + round.tag;
    QDir().mkpath(reports);
    const QString log = state + QStringLiteral("/workers-") + round.tag + QStringLiteral(".log");
    const qsizetype firstRecord =
        fileLines(state + QStringLiteral("/soap/records/default.jsonl")).size();
    putIn(round);
    syncNodes();

    std::vector<std::unique_ptr<Child>> workers;
    struct StopAll
    {
        std::vector<std::unique_ptr<Child>> &workers;
        ~StopAll() { stopAll(workers); }
    } stopAtEnd {workers};
    for (int n = 1; n <= round.k; ++n) {
        workers.push_back(std::make_unique<Child>());
        const QStringList environment = site.environment
            + QStringList {QStringLiteral("TALMENO_INSTALL=")
                           + site.installFiles[(n - 1) % site.installFiles.size()]};
        if (!workers.back()->start(QStringLiteral(WORKER_PROGRAM), environment, log,
                                   {userId(n), QStringLiteral("01"), reports})) {
            fail(QStringLiteral("cannot start a workstation"), log);
            return false;
        }
    }
    const auto allRunning = [&] {
        for (auto &worker : workers) {
            if (!worker->running())
                return false;
        }
        return true;
    };
    const auto waitFor = [&](const QString &what, int timeoutS, const auto &done) {
        const std::int64_t deadline = monotonicNs() + std::int64_t(timeoutS) * 1000000000;
        while (!done()) {
            if (!allRunning()) {
                fail(QStringLiteral("a workstation ended while waiting for ") + what, log);
                return false;
            }
            if (monotonicNs() > deadline || !sleepMs(500)) {
                fail(QStringLiteral("timed out waiting for ") + what, log);
                return false;
            }
        }
        return true;
    };
    const std::int64_t started = monotonicNs();
    if (!waitFor(QStringLiteral("the workstations to sign in"), kStartTimeoutS, [&] {
            return QDir(reports).entryList({QStringLiteral("*.ready")}, QDir::Files).size()
                == round.k;
        }))
        return false;
    const double startS = (monotonicNs() - started) / 1e9;
    if (!waitFor(QStringLiteral("every document and message to be delivered"), kDeliveryTimeoutS,
                 [&] { return delivered(round); })) {
        check(round, state, reports, firstRecord); // says what is missing
        return false;
    }
    std::printf("K=%d: signed in after %.1f s, everything delivered after %.1f s\n", round.k,
                startS, (monotonicNs() - started) / 1e9);
    std::fflush(stdout);

    const QMap<QString, double> before = counters();
    const std::int64_t from = monotonicNs();
    if (!sleepMs(seconds * 1000)) {
        std::fprintf(stderr, "interrupted\n");
        return false;
    }
    const QMap<QString, double> after = counters();
    for (auto &worker : workers) {
        const auto [rss, pss] = memoryKiB(worker->pid());
        figures->rssMiB += rss / 1024.0;
        figures->pssMiB += pss / 1024.0;
    }
    figures->k = round.k;
    figures->seconds = (monotonicNs() - from) / 1e9;
    if (!allRunning()) {
        fail(QStringLiteral("a workstation ended during the measurement"), log);
        return false;
    }
    for (const QString &name : kCounters) {
        // The second SHOW GLOBAL STATUS of each node is a statement of ours.
        const double own =
            (name == u"Questions" || name == u"Queries") ? double(g_connections.size()) : 0;
        figures->perSecond[name] =
            (after.value(name) - before.value(name) - own) / figures->seconds / round.k;
    }
    const std::int64_t stopping = monotonicNs();
    stopAll(workers);
    std::printf("K=%d: every workstation ended %.1f s after TERM\n", round.k,
                (monotonicNs() - stopping) / 1e9);
    figures->once = check(round, state, reports, firstRecord);
    std::printf("K=%d: %s\n", round.k,
                figures->once ? "every document forwarded once, every message delivered once"
                              : "FAILED: see above");
    std::fflush(stdout);
    return figures->once;
}

// Opens the benchmark's connection to a node; with several nodes its reads
// wait until the node has applied what any node committed before them.
bool connect(const QString &name, int port, bool cluster)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(port);
    db.setUserName(QStringLiteral("root"));
    if (!db.open()) {
        std::fprintf(stderr, "cannot reach the server at %d: %s\n", port,
                     qPrintable(db.lastError().text()));
        return false;
    }
    g_connections << name;
    if (cluster)
        exec(QStringLiteral("set session wsrep_sync_wait = 1"), {}, name);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    catchStopSignals();
    QList<int> sizes {1, 50, 200};
    bool sizesGiven = false;
    int seconds = 48; // four notification ticks, eight forwarding ticks
    bool cluster = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--cluster") {
            cluster = true;
        } else if (args[i] == u"--workstations" && i + 1 < args.size()) {
            sizes.clear();
            sizesGiven = true;
            for (const QString &part : args[++i].split(u','))
                sizes << std::max(1, part.toInt());
        } else if (args[i] == u"--seconds" && i + 1 < args.size()) {
            seconds = std::max(1, args[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: %s [--workstations 1,50,200] [--seconds 48] [--cluster]\n",
                         argv[0]);
            return 2;
        }
    }
    if (cluster && !sizesGiven)
        sizes = {3, 50, 200}; // one on each node, then many

    const std::int64_t begun = monotonicNs();
    QTemporaryDir stateDir;
    const QString state = stateDir.path();
    // The cluster's nodes run as the mysql user, in folders below this one.
    if (cluster)
        QFile::setPermissions(state, QFile::permissions(state) | QFile::ExeOther | QFile::ExeGroup);
    DemoEnvironment env(state);
    QList<int> ports;
    Site site;
    if (cluster) {
        Services &services = env.services();
        if (!services.start(QStringLiteral("soap.sh")) || !services.start(QStringLiteral("smtp.sh"))
            || !services.start(QStringLiteral("galera.sh"))) {
            std::fprintf(stderr, "the environment did not start\n");
            return 1;
        }
        for (int node = 1; node <= 3; ++node)
            ports << services.stateText(QStringLiteral("galera%1.port").arg(node)).toInt();
        const QString url =
            QStringLiteral("http://127.0.0.1:") + services.stateText(QStringLiteral("soap.port"));
        if (!DemoEnvironment::loadDemo(ports.first())) {
            std::fprintf(stderr, "cannot load the demo databases into the cluster\n");
            return 1;
        }
        for (int node = 1; node <= 3; ++node) {
            const QString name = QStringLiteral("talbase-node%1.ini").arg(node);
            if (!env.writeInstallFile(ports[node - 1], url, name))
                return 1;
            site.installFiles << state + u'/' + name;
        }
    } else {
        if (!env.start(true, false) || !env.services().start(QStringLiteral("smtp.sh"))) {
            std::fprintf(stderr, "the environment did not start\n");
            return 1;
        }
        ports << env.services().stateText(QStringLiteral("mariadb.port")).toInt();
        site.installFiles << state + QStringLiteral("/talbase.ini");
    }
    for (const QString &file : std::as_const(site.installFiles)) {
        QFile ini(file);
        if (!ini.open(QIODevice::Append))
            return 1;
        ini.write("[Mail]\nSender=talmeno@bench.test\nHeloDomain=bench.test\n");
    }
    for (const QString &entry : env.environment()) {
        if (!entry.startsWith(QStringLiteral("DISPLAY="))
            && !entry.startsWith(QStringLiteral("TALMENO_INSTALL=")))
            site.environment << entry;
    }
    site.environment << QStringLiteral("QT_QPA_PLATFORM=offscreen");

    for (int node = 0; node < ports.size(); ++node) {
        if (!connect(QStringLiteral("bench%1").arg(node + 1), ports[node], cluster))
            return 1;
    }
    // Every workstation holds its connections; the benchmark one per node.
    const int most = *std::max_element(sizes.cbegin(), sizes.cend());
    const int perNode = (most + int(ports.size()) - 1) / int(ports.size());
    for (const QString &connection : std::as_const(g_connections))
        exec(QStringLiteral("set global max_connections = %1")
                 .arg(perNode * kConnectionsPerWorkstation + 50),
             {}, connection);
    exec(QStringLiteral("replace into talmeno.gblpar (nompar,valpar) values ('mailserver',?)"),
         {QStringLiteral("127.0.0.1:") + env.services().stateText(QStringLiteral("smtp.port"))});
    if (!addUsers(most)) {
        std::fprintf(stderr, "cannot add the workstations' users\n");
        return 1;
    }

    std::printf("%s up after %.1f s\n",
                cluster ? "environment with a three-node cluster" : "environment",
                (monotonicNs() - begun) / 1e9);
    std::vector<Figures> results;
    bool ok = true;
    for (int r = 0; r < sizes.size() && ok; ++r) {
        Round round;
        round.k = sizes[r];
        round.tag = QStringLiteral("R%1").arg(r + 1);
        Figures figures;
        ok = runRound(round, site, state, seconds, &figures);
        if (ok)
            results.push_back(figures);
        // Nothing of this round may wait into the next one.
        exec(QStringLiteral("update talmeno.sysmsg set estado = 99 where estado = 0"));
    }
    for (const QString &connection : std::as_const(g_connections)) {
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }

    std::printf("\nPer idle workstation (SHOW GLOBAL STATUS%s, %d s idle after delivery):\n",
                cluster ? " of the three nodes" : "", seconds);
    std::printf("%4s %12s %13s %7s %7s %8s %8s %15s %8s %8s %s\n", "K", "statements/s",
                "round trips/s", "select", "update", "prepare", "execute", "K per 1000 rt/s",
                "RSS MiB", "PSS MiB", "once");
    for (const Figures &f : results) {
        const double rt = f.perSecond.value(QStringLiteral("Queries"));
        std::printf("%4d %12.3f %13.3f %7.3f %7.3f %8.3f %8.3f %15.0f %8.0f %8.0f %s\n", f.k,
                    f.perSecond.value(QStringLiteral("Questions")), rt,
                    f.perSecond.value(QStringLiteral("Com_select")),
                    f.perSecond.value(QStringLiteral("Com_update")),
                    f.perSecond.value(QStringLiteral("Com_stmt_prepare")),
                    f.perSecond.value(QStringLiteral("Com_stmt_execute")), rt > 0 ? 1000 / rt : 0,
                    f.rssMiB, f.pssMiB, f.once ? "yes" : "no");
    }
    if (!results.empty()) {
        const Figures &last = results.back();
        const double q = last.perSecond.value(QStringLiteral("Queries"));
        if (q > 0)
            std::printf("at K=%d's rate, %.0f idle workstations cost the %s 1,000 round trips/s\n",
                        last.k, 1000 / q, cluster ? "cluster" : "server");
    }
    std::printf("the whole run took %.0f s\n", (monotonicNs() - begun) / 1e9);
    std::printf(ok ? "every document forwarded once, every message delivered once\n"
                   : "FAILED: see above\n");
    return ok ? 0 : 1;
}
