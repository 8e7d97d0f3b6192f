// The patch step with 20,000 commands: loading a patch file into dbpatch
// (execfile and actdet) and applying 20,000 waiting rows (procdb, mode M), each beside the
// mariadb command-line client running the same 20,000 commands from a file.
// Starts its own MariaDB and FTP server with the test harness scripts.
// Prints rows per second and the ratio (client time / ours; 0.5 means we take
// twice as long as the client).
#include "base/textcodec.h"
#include "core/dbtables.h"
#include "core/session.h"
#include "update/dbupdate.h"
#include "update/forms/frmupdate.h"
#include "update/procdb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kFiles = 20;
constexpr int kPerFile = 1000;
constexpr int kRecords = kFiles * kPerFile;
const QString kHarness = QStringLiteral(TALMENO_SOURCE_DIR "/tests/harness/");

// Returns an empty string when the harness did not write the file, so a missing port reads as 0
// further down.
QString stateText(const QString &state, const QString &name)
{
    QFile file(state + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Runs a harness script with a command and the state directory, discarding its output but passing
// its errors through; it fails on a nonzero exit code and also when the script has not finished
// after 120 s.
bool harness(const QString &script, const QString &command, const QString &state)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(kHarness + script, {command, state});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// Reports each failing statement with the driver's error text, so a broken schema line shows which
// statement it was.
bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

// The cheap commands both sides run: one small insert each.
QByteArray command(int i)
{
    // For i = 5 this gives "insert into benchtab (n,t) values (5,'row 5');". The table is not
    // qualified, so the rows land in whichever database the connection has selected: bench for
    // procdb, ref for the client.
    return "insert into benchtab (n,t) values (" + QByteArray::number(i) + ",'row "
        + QByteArray::number(i) + "');";
}

// Seconds the mariadb client takes for the commands in file.
double clientSeconds(int port, const QString &database, const QString &file)
{
    // The clock starts before the client is launched, so its start-up and connection count against
    // it; -1 means it did not finish within 600 s or exited with an error.
    QProcess client;
    client.setStandardInputFile(file);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    client.start(
        QStringLiteral("mariadb"),
        {"--no-defaults", "-h127.0.0.1", "-P" + QString::number(port), "-uroot", database});
    if (!client.waitForFinished(600000) || client.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

void report(const char *what, double ours, double client)
{
    // Both rates divide the same kRecords; for example, the client taking 2 s and we taking 4 s
    // gives a ratio of 0.5.
    std::printf("%-28s %9.0f rows/s   mariadb client %9.0f commands/s   ratio %.2f\n", what,
                kRecords / ours, kRecords / client, client / ours);
}

} // namespace

int main(int argc, char *argv[])
{
    // Without a display the form set up below still works; a platform the user already chose is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir state;
    const QString dir = state.path();
    if (!harness("mariadb.sh", "start", dir) || !harness("ftp.sh", "start", dir)) {
        std::fprintf(stderr, "the harness services did not start\n");
        return 1;
    }
    // The start scripts write the ports they chose into the state directory.
    const int port = stateText(dir, "mariadb.port").toInt();
    const QString ftp = QStringLiteral("127.0.0.1:") + stateText(dir, "ftp.port");
    int code = 0;
    {
        // The connection is opened inside this block so that no copy of it is left when it is
        // removed by the same name after the block.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QString::fromLatin1(DbConn1));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setUserName(QStringLiteral("root"));
        if (!db.open() || !exec(db, "create database bench") || !exec(db, "create database ref")) {
            std::fprintf(stderr, "no database\n");
            return 1;
        }
        db.close();
        db.setDatabaseName(QStringLiteral("bench"));
        db.open();
        QFile schema(QStringLiteral(TALMENO_SOURCE_DIR "/db/schema.sql"));
        schema.open(QIODevice::ReadOnly);
        QString text;
        // Lines starting with "--" are dropped before the text is split on ';', so comment text
        // never becomes part of a statement.
        while (!schema.atEnd()) {
            const QString line = QString::fromUtf8(schema.readLine());
            if (!line.trimmed().startsWith(u"--"))
                text += line;
        }
        for (const QString &statement : text.split(u';')) {
            if (!statement.trimmed().isEmpty() && !exec(db, statement))
                return 1;
        }
        // The same version string is handed to execfile below.
        exec(db, "insert into gblpar values ('database','7.01.05')");
        exec(db, "insert into empresa (codcia,nomcia) values ('01','Bench')");
        const QString table =
            QStringLiteral("create table %1benchtab (n int, t varchar(20)) engine=myisam");
        // An empty %1 gives benchtab in bench, and "ref." gives ref.benchtab; both use MyISAM, so
        // the client and procdb write to the same kind of table.
        exec(db, table.arg(QString())) && exec(db, table.arg("ref."));
        createDbpatchTable();
        upgradeDbpatchTable();

        // Positions have two characters, so the 20,000 commands travel as
        // kFiles patch files of kPerFile records; the catalogue lists them all.
        const QString root = stateText(dir, "ftp.root") + "/v7/";
        QByteArray catalogue;
        QByteArray plain;
        static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        for (int f = 0; f < kFiles; ++f) {
            // For f = 0 the code is "7.02.01" and the patch file is named "PBEN001".
            const QByteArray code = "7.02." + QByteArray::number(f + 1).rightJustified(2, '0');
            const QByteArray name = "PBEN" + QByteArray::number(f + 1).rightJustified(3, '0');
            catalogue += code + "20240115" + name + ";\r\n";
            QByteArray patch;
            for (int r = 0; r < kPerFile; ++r) {
                const int i = f * kPerFile + r;
                // The position is r / 36 and r % 36 read in the alphabet: r = 37 gives "11", and r
                // = 999 gives "RR". With 1000 records the first character reaches only index 27 of
                // the 36.
                patch += QByteArray(1, alphabet[r / 36]) + alphabet[r % 36] + " M " + command(i)
                    + "\r\n";
                // The client gets the same commands in the same order, one per line and without
                // positions.
                plain += command(i) + '\n';
            }
            // The patch files go into the FTP root, where the load fetches them.
            QFile file(root + QString::fromLatin1(name) + ".qry");
            file.open(QIODevice::WriteOnly);
            file.write(patch);
        }
        const QString cataloguePath = dir + "/dbcab.db";
        const QString commands = dir + "/commands.sql";
        for (const auto &[path, bytes] :
             {std::pair {cataloguePath, catalogue}, {commands, plain}}) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        // The FTP credentials are stored encoded, the same way the ones used in bench_responsive
        // are.
        SysInfo.install.ftpUserEncoded = EncodeText(stateText(dir, "ftp.user"));
        SysInfo.install.ftpPasswordEncoded = EncodeText(stateText(dir, "ftp.password"));
        SysInfo.userid = QStringLiteral("BENCH");

        // In the program the login form has set up fonts and styles long before
        // the patch step; do that here too, outside the measurement.
        frmupdate().showProgress(0);

        // The first client run fills ref.benchtab before the load is timed.
        const double client = clientSeconds(port, "ref", commands);
        QElapsedTimer clock;
        clock.start();
        // Only the load is timed: the catalogue is read and every patch file is fetched into
        // dbpatch, and the count that follows must come to kRecords.
        execfile(cataloguePath, PatchSource {ftp, "7.01.05", QString(), "BENCH"});
        const double load = clock.nsecsElapsed() / 1e9;
        QSqlQuery count(db);
        count.exec("select count(*) from dbpatch");
        count.next();
        const int loaded = count.value(0).toInt();

        // The table is emptied so that the second client run starts from an empty table, as procdb
        // does with bench.benchtab.
        exec(db, "truncate table ref.benchtab");
        const double client2 = clientSeconds(port, "ref", commands);
        clock.restart();
        procdb();
        const double apply = clock.nsecsElapsed() / 1e9;
        count.exec("select count(*) from benchtab");
        count.next();
        const int ran = count.value(0).toInt();

        // Rates are printed only when both client runs succeeded and all 20,000 rows were both
        // loaded and applied.
        if (client < 0 || client2 < 0) {
            std::fprintf(stderr, "the mariadb client failed\n");
            code = 1;
        } else if (loaded != kRecords || ran != kRecords) {
            std::fprintf(stderr, "loaded %d and applied %d of %d\n", loaded, ran, kRecords);
            code = 1;
        } else {
            std::printf("%d commands; loaded %d rows, applied %d commands\n", kRecords, loaded,
                        ran);
            report("load (actdet)", load, client);
            report("apply (procdb, mode M)", apply, client2);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QString::fromLatin1(DbConn1));
    // The services are stopped in the reverse order of their start.
    harness("ftp.sh", "stop", dir);
    harness("mariadb.sh", "stop", dir);
    return code;
}
