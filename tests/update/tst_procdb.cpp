/*
 * Tests procdb(), the procedure that applies the waiting rows of the dbpatch table, against a
 * fresh test database for each of two shapes of that table. Each test seeds patch rows with
 * addPatchRow and then runs procdb(). It then reads back the ProcdbResult end, each row's state,
 * the 'database' version in gblpar, the usrlog audit texts in order and any sysmsg notice. Server
 * triggers that refuse chosen audit rows, marks or version updates drive the failure paths.
 * besideOtherSession runs a second connection that holds locks or marks rows while procdb waits.
 * The globals SysInfo and ErrInfo carry the workstation's identity in and the error context out.
 */
#include "base/connections.h"
#include "core/administrators.h"
#include "core/dbtables.h"
#include "core/session.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "tests/update/othersession.h"
#include "tests/update/patchtestutil.h"
#include "update/dbupdate.h"
#include "update/procdb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>

using patchtest::addPatchRow;
using patchtest::besideOtherSession;
using patchtest::OtherSession;
using patchtest::rowStates;

namespace {

// leftJustified pads "GUID-TEST-0001" (14 characters) with 21 '0' characters to 35. SetUp stores
// kGuid in SysInfo.GUID, so X records carrying it are this installation's. kOtherGuid differs in
// one digit, so a record with it is marked without running, as row 03 in
// RowsThatRunNothingAreMarkedAndRaiseTheVersion shows.
const QString kGuid = QStringLiteral("GUID-TEST-0001").leftJustified(35, u'0');
const QString kOtherGuid = QStringLiteral("GUID-TEST-0002").leftJustified(35, u'0');

// Builds an installation record as space-separated fields: position, "X", guid, sub-mode, command.
// For example, xRecord("05", kGuid, "M", "do 1;") gives "05 X <kGuid> M do 1;". The tests audit
// the runs of such records as "Exec AM" or "Exec AX", while plain records are audited as "Exec M"
// or "Exec D".
QString xRecord(const QString &pos, const QString &guid, const QString &subMode,
                const QString &command)
{
    return pos + QStringLiteral(" X ") + guid + u' ' + subMode + u' ' + command;
}

// dbpatch as the suite creates it (MyISAM: every mark is written at once),
// or brought to its working shape (InnoDB: marks, the version and audit rows
// of plain DML rows wait and go together).
enum class Shape { AsCreated, Upgraded };

// Fixture for every procdb test. Each test gets its own TestDatabase with demo data, and the Shape
// parameter picks whether dbpatch stays as created or is upgraded before the test body runs.
class ProcdbTest : public ::testing::TestWithParam<Shape>
{
protected:
    void SetUp() override
    {
        // isReady must hold before the session connections open, because procdb and
        // administratorIds work through those connections; TearDown closes them again.
        ASSERT_TRUE(db.isReady());
        db.openSessionConnections();
        // The upgrade works on the table that createDbpatchTable made, so it must come second and
        // only for Shape::Upgraded.
        ASSERT_TRUE(createDbpatchTable());
        if (GetParam() == Shape::Upgraded) {
            ASSERT_TRUE(upgradeDbpatchTable());
        }
        // procdb reads these globals. The GUID picks which X records apply, and usrnom shows up as
        // usrini ("Administrador") in the notice that
        // RowsThatRunNothingAreMarkedAndRaiseTheVersion checks.
        SysInfo.GUID = kGuid;
        SysInfo.userid = QStringLiteral("ADMIN");
        SysInfo.usrnom = QStringLiteral("Administrador");
        // Patch commands insert into applied, so its contents show which commands ran. It is
        // InnoDB so that its rows can be taken back together with marks and audit rows in the
        // upgraded shape.
        db.exec(QStringLiteral("create table applied (v varchar(40)) engine=InnoDB"));
        // Two more active companies' worth of cases: 01, 02, 04 active, 03 inactive.
        db.exec(
            QStringLiteral("insert into empresa (codcia,nomcia,estado) values ('04','Cuarta',1)"));
        // Administrators by the numeric rule "above 1000": only 01001 qualifies,
        // 01000 sits on the limit.
        db.exec(QStringLiteral("insert into usuarios (userid,usrnom,admin) values "
                               "('01001','Ana Admin',1),('01002','Beto',0),('00999','Ciro',1),"
                               "('01000','Dora Limite',1)"));
    }
    // Releases the session connections opened in SetUp; the TestDatabase member is destroyed after
    // this.
    void TearDown() override { closeSessionConnections(); }

    // Orders by v so each check compares a sorted list, whatever order the commands ran in. For
    // example, rows 05 and 01 both ran still reads as {"01","05"}.
    QStringList applied() const
    {
        QStringList values;
        QSqlQuery q = db.exec(QStringLiteral("select v from applied order by v"));
        while (q.next())
            values << q.value(0).toString();
        return values;
    }
    // Reads the version procdb keeps in gblpar. The demo data starts at "7.01.05", which is what a
    // run that raises nothing leaves behind.
    QString version() const
    {
        return db.scalar(QStringLiteral("select valpar from gblpar where nompar='database'"))
            .toString();
    }
    // Tables dtest01, dtest02 and dtest04 for the active companies' commands.
    void createCompanyTables() const
    {
        // Only 01, 02 and 04 get a table, because D commands with %c run once per active company
        // and company 03 is inactive.
        for (const char *codcia : {"01", "02", "04"})
            db.exec(QStringLiteral("create table dtest%1 (v int)").arg(QLatin1String(codcia)));
    }
    // The audit texts in order, each row checked to be this workstation's and
    // stamped between from and to, never before the row above it.
    QStringList stampedAuditTexts(QDateTime from, const QDateTime &to) const
    {
        QStringList texts;
        QSqlQuery q = db.exec("select detqry,iporig,detlog,usrfec from usrlog order by idlog");
        while (q.next()) {
            texts << q.value(0).toString();
            EXPECT_EQ(q.value(1).toString(), SysInfo.IPOrig);
            EXPECT_EQ(q.value(2).toString(), SysInfo.WinUser + u'/' + SysInfo.Computer);
            const QDateTime when = q.value(3).toDateTime();
            EXPECT_GE(when, from);
            EXPECT_LE(when, to);
            // Each row's stamp becomes the lower bound for the next, so rows read in idlog order
            // must never go back in time.
            from = when;
        }
        return texts;
    }
    int messages() const
    {
        // Counts every notice in sysmsg; tests expect 1 only when every row of the run was
        // applied.
        return db.scalar(QStringLiteral("select count(*) from sysmsg")).toInt();
    }

    // Built before SetUp runs, so SetUp can check isReady first and then create tables in this
    // database.
    TestDatabase db {QStringLiteral("procdb"), TestDatabase::WithDemoData};
};

} // namespace

// Runs each TEST_P of ProcdbTest once per shape, with "AsCreated" or "Upgraded" as the readable
// suffix of the test name.
INSTANTIATE_TEST_SUITE_P(DbpatchShapes, ProcdbTest,
                         ::testing::Values(Shape::AsCreated, Shape::Upgraded),
                         [](const ::testing::TestParamInfo<Shape> &info) {
                             return info.param == Shape::AsCreated ? "AsCreated" : "Upgraded";
                         });

TEST_P(ProcdbTest, NoWaitingRowsOnlyOpensAndCloses)
{
    // Row already in state "P": procdb must skip it, so nothing runs, the version stays at
    // "7.01.05" and, with no row applied, no notice is sent.
    addPatchRow(db, "7.01.05", "01", "01 M insert into applied values ('old');", "P");
    // ProcdbResult carries how the run ended (Completed, CompletedWithFailures or Aborted) and a
    // description of the error.
    const ProcdbResult result = procdb();
    EXPECT_EQ(result.end, ProcdbResult::Completed);
    EXPECT_EQ(db.auditTexts(), QStringList({"Init ProcDB", "End ProcDB"}));
    EXPECT_EQ(version(), QStringLiteral("7.01.05"));
    EXPECT_EQ(messages(), 0);
    EXPECT_TRUE(applied().isEmpty());
}

TEST_P(ProcdbTest, RowsThatRunNothingAreMarkedAndRaiseTheVersion)
{
    addPatchRow(db, "7.01.06", "01", "01 R insert into applied values ('R');");
    addPatchRow(db, "7.01.06", "02", "02 m insert into applied values ('m');");
    addPatchRow(db, "7.01.06", "03",
                xRecord("03", kOtherGuid, "M", "insert into applied values ('other');"));
    addPatchRow(db, "7.01.06", "04", "04 ? insert into applied values ('?');");

    EXPECT_EQ(procdb().end, ProcdbResult::Completed);

    // The progress form went with the procedure.
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == u"frmupdate" && w->isVisible());
    EXPECT_TRUE(applied().isEmpty());
    for (const char *pos : {"01", "02", "03", "04"}) {
        EXPECT_EQ(rowStates(db, "7.01.06", pos), QStringList {"P"}) << pos;
    }
    EXPECT_EQ(db.scalar("select count(*) from dbpatch where fecpro is null").toInt(), 0);
    EXPECT_EQ(version(), QStringLiteral("7.01.06.04"));
    // Rows that run nothing still get a Begin/End pair, but no Exec line.
    EXPECT_EQ(db.auditTexts(),
              QStringList({"Init ProcDB", "Begin ProcDB: 7.01.06.01", "End ProcDB: 7.01.06.01",
                           "Begin ProcDB: 7.01.06.02", "End ProcDB: 7.01.06.02",
                           "Begin ProcDB: 7.01.06.03", "End ProcDB: 7.01.06.03",
                           "Begin ProcDB: 7.01.06.04", "End ProcDB: 7.01.06.04", "End ProcDB"}));
    // Every row applied: the administrators above 1000 hear of the last one.
    QSqlQuery m = db.exec("select usrini,usrfin,detmsg,tipmsg,estado,codcia from sysmsg");
    // Exactly one notice is expected. Among the users SetUp adds, only 01001 is an administrator
    // with a number above 1000: 00999 and 01000 are too low, 01002 is not an admin, and the demo
    // ADMIN has no number.
    ASSERT_TRUE(m.next());
    EXPECT_EQ(m.value(0).toString(), QStringLiteral("Administrador"));
    EXPECT_EQ(m.value(1).toString(), QStringLiteral("01001"));
    // The text is built from the last applied row's codigo and position.
    EXPECT_EQ(m.value(2).toString(),
              QStringLiteral("Base de datos actualizada: 7.01.06 Patch: 04"));
    EXPECT_EQ(m.value(3).toInt(), 1);
    EXPECT_EQ(m.value(4).toInt(), 0);
    EXPECT_EQ(m.value(5).toString(), QStringLiteral("00"));
    EXPECT_FALSE(m.next());
}

TEST_P(ProcdbTest, EveryStateButProcessedWaits)
{
    // The column's default "" and any other letter wait like "A".
    addPatchRow(db, "7.01.06", "01", "01 M insert into applied values ('default');", "");
    addPatchRow(db, "7.01.06", "02", "02 M insert into applied values ('E');", "E");
    addPatchRow(db, "7.01.06", "03", "03 M insert into applied values ('P');", "P");

    EXPECT_EQ(procdb().end, ProcdbResult::Completed);

    EXPECT_EQ(applied(), QStringList({"default", "E"}));
    EXPECT_EQ(rowStates(db, "7.01.06", "01"), QStringList {"P"});
    EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"P"});
    EXPECT_EQ(version(), QStringLiteral("7.01.06.02"));
}

TEST_P(ProcdbTest, AFailingCommandIsLoggedWithoutItsText)
{
    // A patch command may carry a password; the log names the row and the
    // server's error only, without the piece of the command a syntax error
    // quotes back.
    struct Case
    {
        const char *name;
        const char *command;
        const char *serverSays;
        int sysErr;
    };
    const Case cases[] = {
        {"refused", "alter user 'nobody_here'@'%' identified by 'Secreto-4711';",
         "Operation ALTER USER failed", 1396}, // ER_CANNOT_USER
        {"not understood", "create user rep identified by Secreto-4711;",
         "error in your SQL syntax", 1064}, // ER_PARSE_ERROR
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty dbpatch, so only its own row 01 waits.
        db.exec("delete from dbpatch");
        addPatchRow(db, "7.01.06", "01", QStringLiteral("01 M ") + QLatin1String(c.command));
        QString log;
        {
            // The capture is scoped so that its text is read while it still records, before it
            // goes out of scope.
            const LogCapture capture(nullptr, LogCapture::Everything);
            procdb();
            log = capture.text();
        }
        EXPECT_FALSE(log.contains(QLatin1String("Secreto-4711"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QLatin1String("identified by"), Qt::CaseInsensitive))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String("7.01.06.01"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.serverSays))) << log.toStdString();
        // SysErr holds the server's own error code for the refused command.
        EXPECT_EQ(ErrInfo.SysErr, c.sysErr);
    }
}

TEST_P(ProcdbTest, CompanyCommandFailingForTheSecondOfThree)
{
    db.exec("create table dtest01 (v int)");
    // The check constraint refuses v = 1, so company 02's run of the D command fails while 01 and
    // 04 succeed.
    db.exec("create table dtest02 (v int, constraint nopos check (v < 0))");
    db.exec("create table dtest04 (v int)");
    // %c is replaced by each active company's code, so one record inserts into dtest01, dtest02
    // and dtest04 in turn.
    addPatchRow(db, "7.01.06", "01", "01 D insert into dtest%c (v) values (1);");
    addPatchRow(db, "7.01.06", "02", "02 M insert into applied values ('02');");

    const ProcdbResult result = procdb();

    // All three ran; the second one was refused.
    EXPECT_EQ(db.scalar("select count(*) from dtest01").toInt(), 1);
    EXPECT_EQ(db.scalar("select count(*) from dtest02").toInt(), 0);
    EXPECT_EQ(db.scalar("select count(*) from dtest04").toInt(), 1);
    const QStringList audit = db.auditTexts();
    // The asserts below pin the nine texts: Init, row 01's Begin, one Exec, the error row, row
    // 01's End, then row 02's Begin, Exec and End, and End ProcDB.
    ASSERT_EQ(audit.size(), 9) << audit.join(" | ").toStdString();
    EXPECT_EQ(
        audit.mid(0, 3),
        QStringList({"Init ProcDB", "Begin ProcDB: 7.01.06.01", "Exec D ProcDB: 7.01.06.01/01"}));
    EXPECT_TRUE(audit[3].startsWith("Error on update ProcDB 7.01.06.01 CONSTRAINT `nopos` failed"))
        << audit[3].toStdString();
    EXPECT_EQ(audit.mid(4),
              QStringList({"End ProcDB: 7.01.06.01", "Begin ProcDB: 7.01.06.02",
                           "Exec M ProcDB: 7.01.06.02", "End ProcDB: 7.01.06.02", "End ProcDB"}));
    // One failed company keeps the whole row waiting. Row 02 still ran and was marked.
    EXPECT_EQ(rowStates(db, "7.01.06", "01"), QStringList {"A"});
    EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"P"});
    EXPECT_EQ(applied(), QStringList {"02"});
    // The version does not move: the run of applied rows is broken at 01, so row 02's success
    // cannot raise it, and no notice is sent.
    EXPECT_EQ(version(), QStringLiteral("7.01.05"));
    EXPECT_EQ(messages(), 0);

    EXPECT_EQ(result.end, ProcdbResult::CompletedWithFailures);
    // The error context names dbupdate/procdb and the server's code. ErrTxt is emptied, which
    // keeps the command text out of it.
    EXPECT_EQ(ErrInfo.ErrNum, 111);
    EXPECT_EQ(ErrInfo.ErrPrc, QStringLiteral("dbupdate"));
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("procdb"));
    EXPECT_EQ(ErrInfo.ErrTxt, QString());
    EXPECT_EQ(ErrInfo.SysErr, 4025); // ER_CONSTRAINT_FAILED
    EXPECT_EQ(result.description, ErrInfo.ErrDesc);
}

TEST_P(ProcdbTest, InstallationCommandForEveryCompanyWhateverItsState)
{
    // Tables for companies 01, 03 and 04 only. Company 03 is inactive, yet the X D record still
    // runs for it.
    db.exec("create table xtest01 (v int)");
    db.exec("create table xtest03 (v int)");
    db.exec("create table xtest04 (v int)");
    // xtest02 is missing: the server's text quotes the name, and is still recorded.
    addPatchRow(db, "7.01.06", "01",
                xRecord("01", kGuid, "D", "insert into xtest%c (v) values (1);"));

    // The failure on company 02 makes the run end with failures, but the other companies' inserts
    // still land.
    EXPECT_EQ(procdb().end, ProcdbResult::CompletedWithFailures);

    for (const char *table : {"xtest01", "xtest03", "xtest04"})
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from %1").arg(table)).toInt(), 1)
            << table;
    const QStringList audit = db.auditTexts();
    ASSERT_EQ(audit.size(), 9) << audit.join(" | ").toStdString();
    // X D records are audited as "Exec AX" with a "/codcia" suffix. The asserts fix where the
    // error row for the missing table falls among them.
    EXPECT_EQ(audit[2], QStringLiteral("Exec AX ProcDB: 7.01.06.01/01"));
    EXPECT_TRUE(audit[3].startsWith("Error on update ProcDB 7.01.06.01 Table '"))
        << audit[3].toStdString();
    EXPECT_TRUE(audit[3].endsWith("xtest02' doesn't exist")) << audit[3].toStdString();
    EXPECT_EQ(
        audit.mid(4),
        QStringList({"Exec AX ProcDB: 7.01.06.01/02", "Exec AX ProcDB: 7.01.06.01/03",
                     "Exec AX ProcDB: 7.01.06.01/04", "End ProcDB: 7.01.06.01", "End ProcDB"}));
    // A failure for any company leaves the row waiting.
    EXPECT_EQ(rowStates(db, "7.01.06", "01"), QStringList {"A"});
}

TEST_P(ProcdbTest, InstallationCommandOnceAuditsBeforeRunning)
{
    // The command fails, yet its "Exec AM" row is already written; the Exec line is recorded
    // before the command runs.
    addPatchRow(db, "7.01.06", "01",
                xRecord("01", kGuid, "M", "insert into missing_table values (1);"));
    // An X record with sub-mode R runs its command once and is audited as "Exec AM", unlike a
    // plain R record, which runs nothing.
    addPatchRow(db, "7.01.06", "02",
                xRecord("02", kGuid, "R", "insert into applied values ('R once');"));

    procdb();

    const QStringList audit = db.auditTexts();
    ASSERT_EQ(audit.size(), 9) << audit.join(" | ").toStdString();
    EXPECT_EQ(audit.mid(1, 2),
              QStringList({"Begin ProcDB: 7.01.06.01", "Exec AM ProcDB: 7.01.06.01"}));
    EXPECT_TRUE(audit[3].startsWith("Error on update ProcDB 7.01.06.01 Table '"));
    EXPECT_EQ(audit.mid(4),
              QStringList({"End ProcDB: 7.01.06.01", "Begin ProcDB: 7.01.06.02",
                           "Exec AM ProcDB: 7.01.06.02", "End ProcDB: 7.01.06.02", "End ProcDB"}));
    EXPECT_EQ(applied(), QStringList {"R once"});
    EXPECT_EQ(rowStates(db, "7.01.06", "01"), QStringList {"A"});
    EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"P"});
}

TEST_P(ProcdbTest, VersionFollowsTheUnbrokenRunOfAppliedRows)
{
    addPatchRow(db, "7.01.06", "01", "01 M insert into applied values ('01');");
    // later_table does not exist yet, so row 02 fails while rows 01 and 03 succeed.
    addPatchRow(db, "7.01.06", "02", "02 M insert into later_table values ('02');");
    addPatchRow(db, "7.01.06", "03", "03 M insert into applied values ('03');");

    procdb();
    // The version stops at 01, before the failed row. Row 03 is marked but does not raise it.
    EXPECT_EQ(version(), QStringLiteral("7.01.06.01"));
    EXPECT_EQ(rowStates(db, "7.01.06", "03"), QStringList {"P"});
    EXPECT_EQ(messages(), 0);

    // Next start: the failed row succeeds on its own and sets the version,
    // although a higher row was applied before; now every row applied.
    db.exec("create table later_table (v varchar(10))");
    // Clearing usrlog leaves only the second run's audit rows for the check below.
    db.exec("delete from usrlog");
    EXPECT_EQ(procdb().end, ProcdbResult::Completed);
    EXPECT_EQ(version(), QStringLiteral("7.01.06.02"));
    EXPECT_EQ(applied(), QStringList({"01", "03"}));
    EXPECT_EQ(db.scalar("select detmsg from sysmsg where usrfin='01001'").toString(),
              QStringLiteral("Base de datos actualizada: 7.01.06 Patch: 02"));
    EXPECT_EQ(db.auditTexts(),
              QStringList({"Init ProcDB", "Begin ProcDB: 7.01.06.02", "Exec M ProcDB: 7.01.06.02",
                           "End ProcDB: 7.01.06.02", "End ProcDB"}));
}

TEST_P(ProcdbTest, UnreadableCommandRunsNothingAndWaits)
{
    // Inserted directly rather than through addPatchRow, so db_cmd holds text that procdb cannot
    // read as a command.
    db.exec("insert into dbpatch (codigo,posupd,db_cmd,estado) values "
            "('7.01.06','01','not encoded','A')");
    EXPECT_EQ(procdb().end, ProcdbResult::CompletedWithFailures);
    const QStringList audit = db.auditTexts();
    // Five texts: Init, Begin, the error row, End of the row and End ProcDB. The unreadable row
    // stays "A" for the next start.
    ASSERT_EQ(audit.size(), 5);
    EXPECT_TRUE(audit[2].startsWith("Error on update ProcDB 7.01.06.01 "));
    EXPECT_EQ(rowStates(db, "7.01.06", "01"), QStringList {"A"});
}

TEST_P(ProcdbTest, WithoutThePatchTableTheErrorPassesUp)
{
    // Without dbpatch, reading the waiting rows fails: the run is Aborted after Init, and the
    // server's message and code reach the result and ErrInfo.
    db.exec("drop table dbpatch");
    const ProcdbResult result = procdb();
    EXPECT_EQ(result.end, ProcdbResult::Aborted);
    EXPECT_TRUE(result.description.contains("doesn't exist")) << result.description.toStdString();
    EXPECT_EQ(db.auditTexts(), QStringList {"Init ProcDB"});
    EXPECT_EQ(ErrInfo.ErrNum, 111);
    EXPECT_EQ(ErrInfo.SysErr, 1146);
}

TEST_P(ProcdbTest, EarlyEndCommitsWhatWasApplied)
{
    // From the second row on, no audit row (the error row included) can be written.
    ASSERT_TRUE(db.exec("create trigger refuse_audit before insert on usrlog for each row "
                        "begin if new.detqry like '%7.01.06.02%' then "
                        "signal sqlstate '45000' set message_text = 'audit refused'; "
                        "end if; end")
                    .isActive());
    // Row 01 changes a gblpar value, so the check below can tell whether its work was committed.
    addPatchRow(db, "7.01.06", "01",
                "01 M update gblpar set valpar = 'PATCHED' where nompar = 'ciucli';");
    addPatchRow(db, "7.01.06", "02", "02 M insert into applied values ('02');");

    const ProcdbResult result = procdb();
    // Row 02's audit rows are refused, which aborts the run, yet row 01's work must survive.
    EXPECT_EQ(result.end, ProcdbResult::Aborted);
    EXPECT_FALSE(result.description.isEmpty());

    // Seen from another session: the first row's work, its mark and the
    // version are committed, and nothing holds a lock on them.
    EXPECT_EQ(db.scalar("select valpar from gblpar where nompar='ciucli'").toString(),
              QStringLiteral("PATCHED"));
    EXPECT_EQ(rowStates(db, "7.01.06", "01"), QStringList {"P"});
    // As created, each audit row is written at once, so the refused Begin of row 02 stops the run
    // before its command runs. Row 02 stays "A", and the version and applied table show only row
    // 01.
    if (GetParam() == Shape::AsCreated) {
        EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"A"});
        EXPECT_EQ(version(), QStringLiteral("7.01.06.01"));
        EXPECT_TRUE(applied().isEmpty());
    } else {
        // Its audit rows waited, so the second row ran before they were
        // refused; its effect, its mark and the version committed together.
        EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"P"});
        EXPECT_EQ(version(), QStringLiteral("7.01.06.02"));
        EXPECT_EQ(applied(), QStringList {"02"});
    }
    // A one-second lock wait makes the update below fail quickly if the run left a lock behind;
    // isActive true shows no lock was left.
    db.exec("set session innodb_lock_wait_timeout = 1");
    EXPECT_TRUE(
        db.exec("update gblpar set valpar = '7.01.06.01' where nompar = 'database'").isActive());
}

TEST_P(ProcdbTest, AFailedAuditRowFillsTheErrorContextWithTheServersError)
{
    // No patch row is current at the first and the last audit row: their
    // failure ends the procedure. Inside a row the error row records it.
    struct Case
    {
        const char *refused; // detqry refused by the server
        ProcdbResult::End end;
        const char *state; // of the one waiting row afterwards
    };
    // Refusing Init aborts before any row runs, so the row stays "A". Refusing the final End
    // aborts after the row was marked. Refusing the Exec line is recorded by an error row, and the
    // run goes on.
    const Case cases[] = {
        {"Init ProcDB", ProcdbResult::Aborted, "A"},
        {"End ProcDB", ProcdbResult::Aborted, "P"},
        {"Exec M ProcDB: 7.01.06.01", ProcdbResult::CompletedWithFailures, "P"},
    };
    for (const Case &c : cases) {
        db.exec("delete from dbpatch");
        db.exec("delete from usrlog");
        addPatchRow(db, "7.01.06", "01", "01 M insert into applied values ('01');");
        // Each case replaces the previous case's trigger with one that refuses its own audit text.
        db.exec("drop trigger if exists refuse_audit");
        ASSERT_TRUE(db.exec(QStringLiteral("create trigger refuse_audit before insert on usrlog "
                                           "for each row begin if new.detqry = '%1' then "
                                           "signal sqlstate '45000' set message_text = 'refused'; "
                                           "end if; end")
                                .arg(QLatin1String(c.refused)))
                        .isActive());
        // ErrInfo starts with earlier values. procdb must overwrite ErrNum and ErrTxt with its own
        // context and leave ErrPar as it was.
        ErrInfo = {};
        ErrInfo.ErrNum = 8855;
        ErrInfo.ErrTxt = QStringLiteral("earlier");
        ErrInfo.ErrPar = QStringLiteral("useracc");

        const ProcdbResult result = procdb();

        EXPECT_EQ(result.end, c.end) << c.refused;
        EXPECT_EQ(result.description, QStringLiteral("refused")) << c.refused;
        EXPECT_EQ(ErrInfo.ErrNum, 111) << c.refused;
        EXPECT_EQ(ErrInfo.SysErr, 1644) << c.refused; // ER_SIGNAL_EXCEPTION
        EXPECT_EQ(ErrInfo.ErrDesc, QStringLiteral("refused")) << c.refused;
        EXPECT_EQ(ErrInfo.ErrPrc, QStringLiteral("dbupdate")) << c.refused;
        EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("procdb")) << c.refused;
        EXPECT_EQ(ErrInfo.ErrTxt, QString()) << c.refused;
        EXPECT_EQ(ErrInfo.ErrPar, QStringLiteral("useracc")) << c.refused;
        EXPECT_EQ(rowStates(db, "7.01.06", "01"), QStringList {QString::fromLatin1(c.state)})
            << c.refused;
    }
}

TEST_P(ProcdbTest, TheAuditRowsOfARunWithAFailingRowInTheMiddle)
{
    // Fixed workstation values that stampedAuditTexts compares with every audit row's iporig and
    // detlog.
    SysInfo.IPOrig = QStringLiteral("10.1.2.3");
    SysInfo.WinUser = QStringLiteral("jperez");
    SysInfo.Computer = QStringLiteral("CAJA01");
    createCompanyTables();
    addPatchRow(db, "7.01.06", "01", "01 M insert into applied values ('01');");
    addPatchRow(db, "7.01.06", "02", "02 M insert into missing_table values ('02');");
    addPatchRow(db, "7.01.06", "03", "03 D insert into dtest%c (v) values (3);");
    // A plain R record runs nothing but is marked, between a failed row and a later applied one.
    addPatchRow(db, "7.01.06", "04", "04 R anything");
    addPatchRow(db, "7.01.06", "05", "05 M insert into applied values ('05');");

    const QDateTime start = QDateTime::currentDateTime().addMSecs(-1000);
    EXPECT_EQ(procdb().end, ProcdbResult::CompletedWithFailures);
    QStringList texts = stampedAuditTexts(start, QDateTime::currentDateTime().addMSecs(1000));
    // Eighteen texts: Init and End ProcDB, Begin/End for all five rows, Exec lines for rows 01, 03
    // (one per active company) and 05, and the error row of row 02.
    ASSERT_EQ(texts.size(), 18) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts[5].startsWith("Error on update ProcDB 7.01.06.02 Table '"))
        << texts[5].toStdString();
    // The error row carries the server's text about the missing table. Its prefix is checked
    // above, and it is then replaced so the full list can be compared exactly.
    texts[5] = QStringLiteral("(error)");
    EXPECT_EQ(texts,
              QStringList({"Init ProcDB", "Begin ProcDB: 7.01.06.01", "Exec M ProcDB: 7.01.06.01",
                           "End ProcDB: 7.01.06.01", "Begin ProcDB: 7.01.06.02", "(error)",
                           "End ProcDB: 7.01.06.02", "Begin ProcDB: 7.01.06.03",
                           "Exec D ProcDB: 7.01.06.03/01", "Exec D ProcDB: 7.01.06.03/02",
                           "Exec D ProcDB: 7.01.06.03/04", "End ProcDB: 7.01.06.03",
                           "Begin ProcDB: 7.01.06.04", "End ProcDB: 7.01.06.04",
                           "Begin ProcDB: 7.01.06.05", "Exec M ProcDB: 7.01.06.05",
                           "End ProcDB: 7.01.06.05", "End ProcDB"}))
        << texts.join(" | ").toStdString();
    EXPECT_EQ(applied(), QStringList({"01", "05"}));
    for (const char *pos : {"01", "03", "04", "05"})
        EXPECT_EQ(rowStates(db, "7.01.06", pos), QStringList {"P"}) << pos;
    EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"A"});
    // Row 02's failure holds the version at 01 although rows 03 to 05 were applied.
    EXPECT_EQ(version(), QStringLiteral("7.01.06.01"));
    EXPECT_EQ(messages(), 0);
}

TEST_P(ProcdbTest, ARefusedAuditRowAmongOthersIsFollowedByItsErrorRow)
{
    // Whether or not a refused statement on usrlog takes its other rows back,
    // every other row is there once, in order.
    for (const char *engine : {"InnoDB", "MyISAM"}) {
        db.exec("delete from dbpatch");
        db.exec("delete from usrlog");
        db.exec("delete from applied");
        db.exec("delete from sysmsg");
        // The usrlog engine is switched each round, because InnoDB and MyISAM differ in whether a
        // refused statement takes back rows it already wrote.
        ASSERT_TRUE(db.exec(QStringLiteral("alter table usrlog engine=%1").arg(engine)).isActive());
        db.exec("drop trigger if exists refuse_audit");
        ASSERT_TRUE(db.exec("create trigger refuse_audit before insert on usrlog for each row "
                            "begin if new.detqry = 'End ProcDB: 7.01.06.01' then "
                            "signal sqlstate '45000' set message_text = 'refused'; end if; end")
                        .isActive());
        addPatchRow(db, "7.01.06", "01", "01 M insert into applied values ('01');");
        addPatchRow(db, "7.01.06", "02", "02 M insert into applied values ('02');");

        const ProcdbResult result = procdb();

        EXPECT_EQ(result.end, ProcdbResult::CompletedWithFailures) << engine;
        EXPECT_EQ(result.description, QStringLiteral("refused")) << engine;
        EXPECT_EQ(
            db.auditTexts(),
            QStringList({"Init ProcDB", "Begin ProcDB: 7.01.06.01", "Exec M ProcDB: 7.01.06.01",
                         "Error on update ProcDB 7.01.06.01 refused", "Begin ProcDB: 7.01.06.02",
                         "Exec M ProcDB: 7.01.06.02", "End ProcDB: 7.01.06.02", "End ProcDB"}))
            << engine;
        // An audit row does not decide a row's outcome.
        EXPECT_EQ(applied(), QStringList({"01", "02"})) << engine;
        EXPECT_EQ(rowStates(db, "7.01.06", "01"), QStringList {"P"}) << engine;
        EXPECT_EQ(version(), QStringLiteral("7.01.06.02")) << engine;
        // Both rows applied, so the version reaches 02 and one notice goes out, although an audit
        // row was refused.
        EXPECT_EQ(messages(), 1) << engine;
    }
}

TEST_P(ProcdbTest, RowsOfEveryModeBetweenPlainRows)
{
    // Commands that may commit (DDL, a DO) between rows whose writes wait:
    // every row once, in order, marked, and the version at the last one.
    createCompanyTables();
    addPatchRow(db, "7.01.06", "01", "01 M insert into applied values ('01');");
    addPatchRow(db, "7.01.06", "02", "02 D insert into dtest%c (v) values (2);");
    // Row 03 creates made_here with DDL and row 04 writes to it, so the later row depends on the
    // earlier one's effect.
    addPatchRow(db, "7.01.06", "03", "03 M create table made_here (v int);");
    addPatchRow(db, "7.01.06", "04", "04 M insert into made_here values (4);");
    addPatchRow(db, "7.01.06", "05",
                xRecord("05", kGuid, "M", "insert into applied values ('05');"));
    addPatchRow(db, "7.01.06", "06", "06 M do 1;");
    // Among rows that all run, a plain R record runs nothing but still gets its Begin/End pair and
    // its mark.
    addPatchRow(db, "7.01.06", "07", "07 R anything");
    addPatchRow(db, "7.01.06", "08", "08 M replace into applied values ('08');");

    const QDateTime start = QDateTime::currentDateTime().addMSecs(-1000);
    EXPECT_EQ(procdb().end, ProcdbResult::Completed);
    const QStringList texts = stampedAuditTexts(start, QDateTime::currentDateTime().addMSecs(1000));

    EXPECT_EQ(applied(), QStringList({"01", "05", "08"}));
    for (const char *table : {"dtest01", "dtest02", "dtest04", "made_here"})
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from %1").arg(table)).toInt(), 1)
            << table;
    EXPECT_EQ(
        db.scalar("select count(*) from dbpatch where estado <> 'P' or fecpro is null").toInt(), 0);
    EXPECT_EQ(version(), QStringLiteral("7.01.06.08"));
    EXPECT_EQ(db.scalar("select detmsg from sysmsg where usrfin='01001'").toString(),
              QStringLiteral("Base de datos actualizada: 7.01.06 Patch: 08"));
    EXPECT_EQ(texts,
              QStringList({"Init ProcDB",
                           "Begin ProcDB: 7.01.06.01",
                           "Exec M ProcDB: 7.01.06.01",
                           "End ProcDB: 7.01.06.01",
                           "Begin ProcDB: 7.01.06.02",
                           "Exec D ProcDB: 7.01.06.02/01",
                           "Exec D ProcDB: 7.01.06.02/02",
                           "Exec D ProcDB: 7.01.06.02/04",
                           "End ProcDB: 7.01.06.02",
                           "Begin ProcDB: 7.01.06.03",
                           "Exec M ProcDB: 7.01.06.03",
                           "End ProcDB: 7.01.06.03",
                           "Begin ProcDB: 7.01.06.04",
                           "Exec M ProcDB: 7.01.06.04",
                           "End ProcDB: 7.01.06.04",
                           "Begin ProcDB: 7.01.06.05",
                           "Exec AM ProcDB: 7.01.06.05",
                           "End ProcDB: 7.01.06.05",
                           "Begin ProcDB: 7.01.06.06",
                           "Exec M ProcDB: 7.01.06.06",
                           "End ProcDB: 7.01.06.06",
                           "Begin ProcDB: 7.01.06.07",
                           "End ProcDB: 7.01.06.07",
                           "Begin ProcDB: 7.01.06.08",
                           "Exec M ProcDB: 7.01.06.08",
                           "End ProcDB: 7.01.06.08",
                           "End ProcDB"}))
        << texts.join(" | ").toStdString();
}

TEST_P(ProcdbTest, TriggersThatWriteTheAuditOrReadThePatchesSeeEveryEarlierRow)
{
    // A plain insert whose trigger writes usrlog from what dbpatch holds:
    // its row comes between its patch row's Begin and Exec, and it sees the
    // rows before it marked, whether the trigger was there before the run
    // or a patch row made it.
    const QString trigger = QStringLiteral(
        "create trigger tell after insert on logged for each row "
        "insert into usrlog (detqry) select concat('trigger sees ', count(*), ' marked') "
        "from dbpatch where estado = 'P'");
    struct Case
    {
        const char *name;
        bool madeByAPatchRow;
    };
    // Case is taken by value; each case rebuilds logged and dbpatch so that the trigger exists
    // only as that case wants.
    for (const Case c : {Case {"there before the run", false}, Case {"made by row 02", true}}) {
        SCOPED_TRACE(c.name);
        db.exec("delete from dbpatch");
        db.exec("delete from usrlog");
        db.exec("drop table if exists logged");
        db.exec("create table logged (v int) engine=InnoDB");
        if (!c.madeByAPatchRow) {
            ASSERT_TRUE(db.exec(trigger).isActive());
        }
        addPatchRow(db, "7.01.06", "01", "01 M insert into applied values ('01');");
        // In the second case, row 02's own command creates the trigger. Row 03 must still fire it
        // and see rows 01 and 02 marked.
        addPatchRow(db, "7.01.06", "02",
                    c.madeByAPatchRow ? "02 M " + trigger
                                      : QStringLiteral("02 M insert into applied values ('02');"));
        addPatchRow(db, "7.01.06", "03", "03 M insert into logged values (3);");

        EXPECT_EQ(procdb().end, ProcdbResult::Completed);

        QStringList expected {"Init ProcDB"};
        for (const QString pos : {"01", "02", "03"}) {
            const QString key = "7.01.06." + pos;
            expected << "Begin ProcDB: " + key;
            // Only row 03 inserts into logged. Its trigger row comes after Begin and before Exec
            // and counts two rows already marked "P".
            if (pos == "03")
                expected << "trigger sees 2 marked";
            expected << "Exec M ProcDB: " + key << "End ProcDB: " + key;
        }
        expected << "End ProcDB";
        EXPECT_EQ(db.auditTexts(), expected) << db.auditTexts().join(" | ").toStdString();
        EXPECT_EQ(version(), QStringLiteral("7.01.06.03"));
    }
}

TEST_P(ProcdbTest, RefusedMarksAndVersionsFallOnTheirRows)
{
    // The server refuses some of the bookkeeping of rows whose commands ran.
    struct Case
    {
        const char *name;
        const char *trigger;
        QStringList states; // of rows 01, 02, 03
        const char *version;
        QStringList errorsBeforeEnd; // rows whose "End" follows an error row
        bool message;
    };
    const Case cases[] = {
        {"mark of the second row",
         "create trigger refuse before update on dbpatch for each row begin "
         "if new.posupd = '02' then signal sqlstate '45000' set message_text = 'no mark'; "
         "end if; end",
         {"P", "A", "P"},
         "7.01.06.01",
         {"02"},
         false},
        {"every version",
         "create trigger refuse before update on gblpar for each row begin "
         "if new.nompar = 'database' then signal sqlstate '45000' set message_text = 'no "
         "version'; end if; end",
         {"P", "P", "P"},
         "7.01.05",
         {"01", "02", "03"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("delete from dbpatch");
        db.exec("delete from usrlog");
        db.exec("delete from applied");
        db.exec("delete from sysmsg");
        // Resets the version each round, so the second case's check for an unchanged version reads
        // "7.01.05".
        db.exec("update gblpar set valpar = '7.01.05' where nompar = 'database'");
        db.exec("drop trigger if exists refuse");
        // The first case refuses only row 02's dbpatch update. The second refuses every update of
        // the 'database' value in gblpar.
        ASSERT_TRUE(db.exec(QString::fromLatin1(c.trigger)).isActive());
        for (const QString pos : {"01", "02", "03"})
            addPatchRow(db, "7.01.06", pos,
                        pos + QStringLiteral(" M insert into applied values ('") + pos + "');");

        EXPECT_EQ(procdb().end, ProcdbResult::CompletedWithFailures);
        // The trigger is dropped before the checks, so later statements in this round and the next
        // are not refused.
        db.exec("drop trigger refuse");

        EXPECT_EQ(applied(), QStringList({"01", "02", "03"}));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rowStates(db, "7.01.06", QStringLiteral("0%1").arg(i + 1)),
                      QStringList {c.states[i]})
                << i + 1;
        EXPECT_EQ(version(), QString::fromLatin1(c.version));
        // When only the version is refused, every row is still applied, so the notice goes out; a
        // refused mark leaves a row waiting, and no notice goes out.
        EXPECT_EQ(messages(), c.message ? 1 : 0);
        QStringList expected {"Init ProcDB"};
        for (const QString pos : {"01", "02", "03"}) {
            const QString key = "7.01.06." + pos;
            expected << "Begin ProcDB: " + key << "Exec M ProcDB: " + key;
            if (c.errorsBeforeEnd.contains(pos))
                expected << "(error " + key + ")";
            expected << "End ProcDB: " + key;
        }
        expected << "End ProcDB";
        QStringList texts = db.auditTexts();
        for (QString &text : texts) {
            if (text.startsWith("Error on update ProcDB "))
                text = "(error " + text.mid(23, 10) + ")";
        }
        EXPECT_EQ(texts, expected) << texts.join(" | ").toStdString();
    }
}

TEST_P(ProcdbTest, ManyRowsOverSeveralPatchCodes)
{
    // More rows than are kept back at once, over two patch codes: every row
    // marked once, every audit row once and in order.
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QStringList expectedApplied;
    QStringList expectedAudit {"Init ProcDB"};
    QString last;
    for (const auto &[codigo, count] : {std::pair {"7.01.06", 290}, {"7.01.07", 40}}) {
        for (int i = 0; i < count; ++i) {
            // Two base-36 digits in the order 0-9 then A-Z, which sorts the same as text. For
            // example, i = 289 gives "81" (289/36 = 8, 289%36 = 1), so applied() order matches
            // insertion order.
            const QString pos =
                QString(QChar::fromLatin1(digits[i / 36])) + QChar::fromLatin1(digits[i % 36]);
            last = QString::fromLatin1(codigo) + u'.' + pos;
            addPatchRow(db, codigo, pos,
                        pos + QStringLiteral(" M insert into applied values ('%1');").arg(last));
            expectedApplied << last;
            expectedAudit << "Begin ProcDB: " + last << "Exec M ProcDB: " + last
                          << "End ProcDB: " + last;
        }
    }
    expectedAudit << "End ProcDB";

    EXPECT_EQ(procdb().end, ProcdbResult::Completed);

    EXPECT_EQ(applied(), expectedApplied);
    EXPECT_EQ(
        db.scalar("select count(*) from dbpatch where estado = 'P' and fecpro is not null").toInt(),
        330);
    EXPECT_EQ(version(), last);
    EXPECT_EQ(db.auditTexts(), expectedAudit);
    EXPECT_EQ(messages(), 1);
}

TEST_P(ProcdbTest, RowsAnotherWorkstationMarkedSinceTheyWereReadDoNotRunHere)
{
    // Row 01 waits on a lock the other workstation holds; meanwhile it marks
    // rows 02 and 03, which this run has read as waiting. Their commands are
    // its to run: a plain row's work goes back (marked after its command,
    // alone as the suite's table has it, or with the others in one statement
    // on the upgraded one) and a command that may commit never runs (marked
    // before it).
    struct Case
    {
        const char *name;
        QStringList records; // rows 02 and 03
    };
    const Case cases[] = {
        {"plain rows",
         {"02 M insert into applied values ('02');", "03 M insert into applied values ('03');"}},
        {"a command that may commit",
         {"02 M create table made_here (v int);", "03 M insert into applied values ('03');"}},
    };
    const QString theirs = QStringLiteral("2020-01-01 00:00:00");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A lock of its own per case: the run keeps the one it took.
        const QString gate = QStringLiteral("gate-%1-%2").arg(db.name()).arg(&c - cases);
        db.exec("delete from dbpatch");
        db.exec("delete from usrlog");
        // Row 01 blocks on a named lock that the other session already holds, which gives that
        // session time to mark rows 02 and 03.
        addPatchRow(db, "7.01.06", "01", "01 M do get_lock('" + gate + "', 600);");
        addPatchRow(db, "7.01.06", "02", c.records[0]);
        addPatchRow(db, "7.01.06", "03", c.records[1]);
        // The other session takes the lock first, waits until the process list shows row 01's DO
        // waiting, then marks rows 02 and 03 with its own fecpro.
        const OtherSession other {{"select get_lock('" + gate + "', 0)"},
                                  "do get_lock%",
                                  {"update dbpatch set estado = 'P', fecpro = '" + theirs
                                       + "' where codigo = '7.01.06' and posupd = '02'",
                                   "update dbpatch set estado = 'P', fecpro = '" + theirs
                                       + "' where codigo = '7.01.06' and posupd = '03'"}};
        ProcdbResult result;
        QString why;
        EXPECT_TRUE(besideOtherSession(
            db, other, [&] { result = procdb(); }, &why))
            << why.toStdString();

        EXPECT_EQ(result.end, ProcdbResult::Completed);
        // Neither later row's work stays, and made_here is never created, although this run had
        // read both rows as waiting.
        EXPECT_TRUE(applied().isEmpty()) << applied().join(' ').toStdString();
        EXPECT_EQ(db.scalar("select count(*) from information_schema.tables where "
                            "table_schema = database() and table_name = 'made_here'")
                      .toInt(),
                  0);
        // The marks keep the other session's fecpro, so this run did not mark them again.
        EXPECT_EQ(db.scalar("select count(*) from dbpatch where posupd in ('02','03') "
                            "and estado = 'P' and fecpro = ?",
                            {theirs})
                      .toInt(),
                  2);
        // Skipping rows someone else marked is not a failure, so no error row is written.
        EXPECT_TRUE(db.auditTexts().filter("Error on update").isEmpty())
            << db.auditTexts().join(" | ").toStdString();
    }
}

// Where the patch rows' marks, the version and the audit rows are
// transactional: a conflict with another workstation takes back all of this
// run's work since its last commit.
class ProcdbConflictTest : public ProcdbTest
{
protected:
    void SetUp() override
    {
        // Runs the base setup first, so the heavy table lands in the database the base fixture
        // prepared.
        ProcdbTest::SetUp();
        // The other workstation's side of a deadlock weighs more, so the
        // server rolls back this run's transaction.
        db.exec("create table heavy (v int) engine=InnoDB");
    }
    QStringList heavyTransaction() const
    {
        // Opens a transaction and inserts 5000 rows from a 1-to-5000 sequence table, so the other
        // session's transaction holds much more work than this run's.
        return {"start transaction", "insert into heavy select seq from seq_1_to_5000"};
    }
};

// Only the upgraded shape is tested here, since these conflicts need marks and audit rows in one
// transaction.
INSTANTIATE_TEST_SUITE_P(DbpatchShapes, ProcdbConflictTest, ::testing::Values(Shape::Upgraded),
                         [](const ::testing::TestParamInfo<Shape> &) { return "Upgraded"; });

TEST_P(ProcdbConflictTest, ACommandRolledBackByAConflictLeavesTheOthersMarkAndNoErrorRow)
{
    // Row 01 (marked before its command, which names gblpar) waits on a row
    // the other workstation holds, which then marks row 01 itself: the
    // server rolls this run back. The other's mark stays, no failure is
    // recorded, and the run ends: row 02 waits for the next start.
    addPatchRow(db, "7.01.06", "01",
                "01 M update gblpar set valpar = 'ours' where nompar = 'ciucli';");
    addPatchRow(db, "7.01.06", "02", "02 M insert into applied values ('02');");
    const QString theirs = QStringLiteral("2020-01-01 00:00:00");
    // The pattern waits until this run's update of ciucli is seen blocked. The other session then
    // marks row 01 itself, which closes the deadlock, and commits.
    OtherSession other {heavyTransaction(),
                        "update gblpar set valpar = 'ours'%",
                        {"update dbpatch set estado = 'P', fecpro = '" + theirs
                             + "' where codigo = '7.01.06' and posupd = '01' and estado <> 'P'",
                         "commit"}};
    // Appended after the heavy transaction, so the ciucli row is locked inside that same
    // transaction.
    other.before << "update gblpar set valpar = 'theirs' where nompar = 'ciucli'";
    ProcdbResult result;
    QString why;
    EXPECT_TRUE(besideOtherSession(
        db, other, [&] { result = procdb(); }, &why))
        << why.toStdString();

    EXPECT_EQ(result.end, ProcdbResult::Completed);
    // The other session's value and mark stand; this run's update of ciucli was taken back.
    EXPECT_EQ(db.scalar("select valpar from gblpar where nompar = 'ciucli'").toString(),
              QStringLiteral("theirs"));
    EXPECT_EQ(
        db.scalar("select concat(estado, ' ', fecpro) from dbpatch where posupd = '01'").toString(),
        "P " + theirs);
    EXPECT_EQ(rowStates(db, "7.01.06", "02"), QStringList {"A"});
    EXPECT_TRUE(applied().isEmpty());
    EXPECT_EQ(version(), QStringLiteral("7.01.05"));
    // Even Begin and Exec of row 01 are gone with the rolled-back work, leaving only Init, and no
    // error row is written.
    EXPECT_EQ(db.auditTexts(), QStringList {"Init ProcDB"});
}

TEST_P(ProcdbConflictTest, AuditRowsRolledBackByAConflictAreNotWrittenAgain)
{
    // The conflict surfaces on the batched audit insert (a trigger there
    // waits on a row the other workstation holds, which then wants a row this
    // run changed). The audit rows go with the work they describe; the next
    // run applies each row once and records it once.
    db.exec("create table pairs (id int primary key, v int) engine=InnoDB");
    db.exec("insert into pairs values (1, 0), (2, 0)");
    ASSERT_TRUE(db.exec("create trigger audit_waits before insert on usrlog for each row "
                        "begin if new.detqry = 'End ProcDB: 7.01.06.02' then "
                        "update pairs set v = v + 1 where id = 1; end if; end")
                    .isActive());
    // Row 01 changes pairs row 2, so that row is held by this run when the audit trigger later
    // waits on row 1.
    addPatchRow(db, "7.01.06", "01", "01 M update pairs set v = v + 1 where id = 2;");
    addPatchRow(db, "7.01.06", "02", "02 M insert into applied values ('02');");
    // The process list shows the trigger's statement.
    OtherSession other {heavyTransaction(),
                        "update pairs set v = v + 1 where id = 1%",
                        {"update pairs set v = v + 10 where id = 2", "rollback"}};
    other.before << "update pairs set v = v + 10 where id = 1";
    ProcdbResult result;
    QString why;
    EXPECT_TRUE(besideOtherSession(
        db, other, [&] { result = procdb(); }, &why))
        << why.toStdString();

    EXPECT_EQ(result.end, ProcdbResult::Completed);
    // The deadlock rolls back every mark and audit row of the first run, except Init.
    EXPECT_EQ(db.auditTexts(), QStringList {"Init ProcDB"});
    EXPECT_EQ(db.scalar("select count(*) from dbpatch where estado = 'P'").toInt(), 0);

    // The second run applies both rows again. pairs row 2 ends at 1, because the other session
    // rolled back its +10 and the first run's +1 was taken back.
    EXPECT_EQ(procdb().end, ProcdbResult::Completed);
    EXPECT_EQ(db.scalar("select v from pairs where id = 2").toInt(), 1);
    EXPECT_EQ(applied(), QStringList {"02"});
    const QStringList audit = db.auditTexts();
    for (const char *pos : {"01", "02"})
        EXPECT_EQ(audit.count(QStringLiteral("Exec M ProcDB: 7.01.06.%1").arg(pos)), 1)
            << pos << ": " << audit.join(" | ").toStdString();
    EXPECT_TRUE(audit.filter("Error on update").isEmpty()) << audit.join(" | ").toStdString();
    EXPECT_EQ(version(), QStringLiteral("7.01.06.02"));
}

// Who counts as an administrator for the notices of the patch procedure and
// of a refused update: admin = 1 and an id above 1000 read as a number.
TEST(Administrators, AreTheAdminUsersWhoseIdIsANumberAbove1000)
{
    TestDatabase db {QStringLiteral("admins"), TestDatabase::WithDemoData};
    ASSERT_TRUE(db.isReady());
    db.openSessionConnections();
    db.exec("delete from usuarios");
    // Each case gives a userid, its admin flag and whether it must be returned. The ids are
    // compared as numbers, so "1500" counts and padded "01000" does not.
    const struct
    {
        const char *userid;
        int admin;
        bool told;
    } cases[] = {
        {"00999", 1, false}, {"01000", 1, false}, // the reserved numbers
        {"01001", 1, true},  {"02000", 1, true},  {"99999", 1, true},
        {"1500", 1, true},   {"1000", 1, false},  {"999", 1, false}, // the same numbers unpadded
        {"ADMIN", 1, false}, {"A2000", 1, false}, // no number: 0
        {"05000", 0, false}, // not an administrator
    };
    QStringList expected;
    for (const auto &c : cases) {
        db.exec(
            "insert into usuarios (userid, usrnom, passwr, admin, estado) values (?, ?, '', ?, 1)",
            {QLatin1String(c.userid), QLatin1String(c.userid), c.admin});
        if (c.told)
            expected << QLatin1String(c.userid);
    }
    QSqlError error;
    // Returns no value on a query failure and fills error; the message is shown if the assertion
    // fails.
    const std::optional<QStringList> ids = administratorIds(QLatin1String(DbConn1), &error);
    ASSERT_TRUE(ids.has_value()) << error.text().toStdString();
    // Both lists are sorted so the comparison does not depend on the order administratorIds
    // returns.
    QStringList sorted = *ids;
    sorted.sort();
    expected.sort();
    EXPECT_EQ(sorted, expected);
    // This plain TEST has no fixture TearDown, so it closes the session connections itself.
    closeSessionConnections();
}
