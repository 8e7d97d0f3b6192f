/*
 * Checks the install scripts the platform layer builds to put downloaded patch files in place of
 * installed ones. The Windows tests compare the generated batch text line by line: backslash
 * paths, doubled percent signs and carriage-return line ends. The shell tests write a real script
 * into a temporary folder, run it with /bin/sh and inspect the files it leaves behind. They expect
 * the script to quote every path and to replace a running program. It must also replace either
 * every target or none, announce completion only after success, and delete itself only then.
 */
#include "platform/installscript.h"
#include "tests/support/printers.h"
#include "tests/update/updatetestutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace updatetest;
using platform::ScriptCopy;

namespace {

// Splits text at each end byte and drops the empty piece after the final one, so "a\rb\r" gives
// {"a", "b", ""} and then {"a", "b"}. The expectation reports a script whose last line lacks its
// end byte, although that last piece is still dropped.
QList<QByteArray> linesEndedBy(const QByteArray &text, char end)
{
    QList<QByteArray> lines = text.split(end);
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line has no line end";
    lines.removeLast();
    return lines;
}

} // namespace

// The thirteen expected lines are one echo, seven copies and three regsvr32 calls for the DLL
// targets only, not the programs or the database. A message and the script deleting itself
// complete the count: 1 + 7 + 3 + 1 + 1 = 13.
TEST(InstallScript, WindowsScriptHasThirteenLinesEachEndedByACarriageReturn)
{
    const QString app = QStringLiteral("C:/Program Files/Talmeno/");
    QList<ScriptCopy> copies;
    const char *targets[] = {"talmeno.exe", "talbase.dll", "talerror.dll", "tallng.dll",
                             "syserr.db",   "pdfw.exe",    "7zr.exe"};
    // Sources are numbered syspatch.01 to syspatch.07 by filling %1 with i + 1, and they are
    // paired in order with the targets.
    for (int i = 0; i < 7; ++i)
        copies << ScriptCopy {app + QStringLiteral("syspatch.0%1").arg(i + 1),
                              app + QLatin1String(targets[i])};
    const QByteArray text = platform::windowsInstallScript(app, copies);

    // Lines must end in a carriage return alone; no line feed may appear anywhere.
    EXPECT_FALSE(text.contains('\n'));
    const QList<QByteArray> expected = {
        "echo off",
        R"(copy /y "C:\Program Files\Talmeno\syspatch.01" "C:\Program Files\Talmeno\talmeno.exe")",
        R"(copy /y "C:\Program Files\Talmeno\syspatch.02" "C:\Program Files\Talmeno\talbase.dll")",
        R"(copy /y "C:\Program Files\Talmeno\syspatch.03" "C:\Program Files\Talmeno\talerror.dll")",
        R"(copy /y "C:\Program Files\Talmeno\syspatch.04" "C:\Program Files\Talmeno\tallng.dll")",
        R"(copy /y "C:\Program Files\Talmeno\syspatch.05" "C:\Program Files\Talmeno\syserr.db")",
        R"(copy /y "C:\Program Files\Talmeno\syspatch.06" "C:\Program Files\Talmeno\pdfw.exe")",
        R"(copy /y "C:\Program Files\Talmeno\syspatch.07" "C:\Program Files\Talmeno\7zr.exe")",
        R"(regsvr32 /s "C:\Program Files\Talmeno\talbase.dll")",
        R"(regsvr32 /s "C:\Program Files\Talmeno\talerror.dll")",
        R"(regsvr32 /s "C:\Program Files\Talmeno\tallng.dll")",
        "msg * Actualizacion de Talmeno completada, puede iniciar el sistema.",
        R"(del /q "C:\Program Files\Talmeno\talupd.bat")",
    };
    EXPECT_EQ(linesEndedBy(text, '\r'), expected);
}

// cmd expands %NAME% inside batch files, so each percent sign in a path must come out doubled. The
// server path also checks that a leading // and every other forward slash become backslashes.
TEST(InstallScript, WindowsScriptKeepsPercentSignsInPaths)
{
    const QString app = QStringLiteral("D:/100%Talmeno/");
    const QByteArray text = platform::windowsInstallScript(
        app, {{QStringLiteral("//server/upd%PATH%/syserr.db"), app + QStringLiteral("syserr.db")}});
    const QList<QByteArray> lines = linesEndedBy(text, '\r');
    // One copy gives seven lines against thirteen for seven copies, so six of the lines do not
    // depend on the number of copies.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[1], R"(copy /y "\\server\upd%%PATH%%\syserr.db" "D:\100%%Talmeno\syserr.db")");
    EXPECT_EQ(lines.last(), R"(del /q "D:\100%%Talmeno\talupd.bat")");
}

// coreFileName maps a core file name in the Windows layout, in any letter case, to its name on
// this platform. It gives an empty string when there is no counterpart: the three DLLs and unknown
// names. coreFileIsProgram is true only for the executables, so syserr.db keeps its name but is
// not a program.
TEST(InstallScript, CoreFilesOfThisPlatform)
{
    const struct
    {
        const char *name;
        const char *here;
        bool program;
    } cases[] = {
        {"talmeno.exe", "talmeno", true}, {"TALMENO.EXE", "talmeno", true},
        {"talbase.dll", "", false},       {"talerror.dll", "", false},
        {"tallng.dll", "", false},        {"syserr.db", "syserr.db", false},
        {"pdfw.exe", "pdfw", true},       {"7zr.exe", "7zr", true},
        {"other.exe", "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::coreFileName(QLatin1String(c.name)), QLatin1String(c.here)) << c.name;
        EXPECT_EQ(platform::coreFileIsProgram(QLatin1String(c.name)), c.program) << c.name;
    }
    EXPECT_EQ(platform::installScriptName(), QStringLiteral("talupd.sh"));
}

TEST(InstallScript, ShellScriptCopiesTheFilesTellsAndDeletesItself)
{
    QTemporaryDir root;
    // Blanks, a quote and what a shell would run if the path were not quoted.
    const QString app = root.filePath(QStringLiteral("Tal meno's $(touch injected) app")) + u'/';
    // The shared folder name carries single quotes too, so sources outside the app folder are
    // quoted the same way.
    const QString shared = root.filePath(QStringLiteral("shared 'v7'")) + u'/';
    ASSERT_TRUE(writeFile(app + QStringLiteral("talmeno"), "old program"));
    ASSERT_TRUE(writeFile(app + QStringLiteral("syspatch.01"), "new program"));
    ASSERT_TRUE(writeFile(shared + QStringLiteral("syserr.db"), "new messages"));
    // An older, longer script is replaced whole.
    ASSERT_TRUE(writeFile(app + QStringLiteral("talupd.sh"), QByteArray(5000, '#')));

    QString why;
    // The script path comes back on success. The tests treat an empty path as failure and print
    // the reason left in why.
    const QString script = platform::writeInstallScript(
        app,
        {{app + QStringLiteral("syspatch.01"), app + QStringLiteral("talmeno")},
         {shared + QStringLiteral("syserr.db"), app + QStringLiteral("syserr.db")}},
        &why);
    ASSERT_EQ(script, app + QStringLiteral("talupd.sh")) << why.toStdString();
    const QByteArray text = readFile(script);
    EXPECT_TRUE(text.startsWith("#!/bin/sh\n"));
    EXPECT_FALSE(text.contains('#' + QByteArray(10, '#')));
    // The owner must be able to execute the script, and group and others must not be able to write
    // it, so nobody else can change what it runs.
    const QFileDevice::Permissions permissions = QFile::permissions(script);
    EXPECT_TRUE(permissions & QFileDevice::ExeOwner);
    EXPECT_FALSE(permissions & (QFileDevice::WriteGroup | QFileDevice::WriteOther));

    QString output;
    // runTool runs the script with root as the working directory. Success is expected here and
    // failure in the tests below, so the script's exit status has to report a failed copy.
    ASSERT_TRUE(runTool(QStringLiteral("/bin/sh"), {script}, &output, root.path()))
        << output.toStdString();
    EXPECT_EQ(readFile(app + QStringLiteral("talmeno")), QByteArray("new program"));
    EXPECT_EQ(readFile(app + QStringLiteral("syserr.db")), QByteArray("new messages"));
    EXPECT_TRUE(output.contains(
        QStringLiteral("Actualizacion de Talmeno completada, puede iniciar el sistema.")))
        << output.toStdString();
    EXPECT_FALSE(QFile::exists(script));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("injected"))));
    EXPECT_FALSE(QFile::exists(QDir(app).filePath(QStringLiteral("injected"))));
}

TEST(InstallScript, ShellScriptThatCannotCopyAFileDoesNotSayTheUpdateIsComplete)
{
    // A copy fails as it does over a program that still runs, or into a
    // folder the user may not write: the script stops there, says nothing of
    // completion and stays, to be run again once the cause is gone.
    QTemporaryDir root;
    const QString app = root.filePath(QStringLiteral("app")) + u'/';
    ASSERT_TRUE(writeFile(app + QStringLiteral("syspatch.05"), "new messages"));
    ASSERT_TRUE(writeFile(app + QStringLiteral("syspatch.06"), "new pdfw"));
    QString why;
    // The first source does not exist and the second target's folder does not exist. The third
    // pair is valid, so whether it gets installed shows whether the script stopped.
    const QString script = platform::writeInstallScript(
        app,
        {{app + QStringLiteral("syspatch.01"), app + QStringLiteral("talmeno")}, // not there
         {app + QStringLiteral("syspatch.05"), app + QStringLiteral("no such folder/syserr.db")},
         {app + QStringLiteral("syspatch.06"), app + QStringLiteral("pdfw")}},
        &why);
    ASSERT_FALSE(script.isEmpty()) << why.toStdString();

    QString output;
    EXPECT_FALSE(runTool(QStringLiteral("/bin/sh"), {script}, &output, root.path()))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("completada"))) << output.toStdString();
    EXPECT_TRUE(QFile::exists(script));
    // pdfw's source is present, yet it must not be installed because an earlier copy failed.
    EXPECT_FALSE(QFile::exists(app + QStringLiteral("pdfw")));
}

TEST(InstallScript, ShellScriptReplacesARunningProgramAndKeepsItsMode)
{
    // The program is still running when the script runs: a copy over it
    // fails ("Text file busy"), a rename beside it does not.
    QTemporaryDir root;
    const QString app = root.filePath(QStringLiteral("app")) + u'/';
    ASSERT_TRUE(QDir().mkpath(app));
    const QString program = app + QStringLiteral("talmeno");
    // A copy of /bin/sleep serves as the running program, so its file is busy for the 60 seconds
    // it runs.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    // The mode has no group write and no bits for others, so the check after replacement shows the
    // script carries over the exact old mode.
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    ASSERT_TRUE(QFile::setPermissions(program, mode));
    ASSERT_TRUE(writeFile(app + QStringLiteral("syserr.db"), "old messages"));
    // The new program is a short shell script, so its bytes can be compared exactly after the
    // update.
    ASSERT_TRUE(writeFile(app + QStringLiteral("syspatch.01"), "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(writeFile(app + QStringLiteral("syspatch.05"), "new messages"));
    QProcess running;
    running.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());

    QString why;
    const QString script = platform::writeInstallScript(
        app,
        {{app + QStringLiteral("syspatch.05"), app + QStringLiteral("syserr.db")},
         {app + QStringLiteral("syspatch.01"), program}},
        &why);
    ASSERT_FALSE(script.isEmpty()) << why.toStdString();
    QString output;
    EXPECT_TRUE(runTool(QStringLiteral("/bin/sh"), {script}, &output, root.path()))
        << output.toStdString();
    EXPECT_EQ(readFile(program), QByteArray("#!/bin/sh\nexit 0\n"));
    EXPECT_EQ(readFile(app + QStringLiteral("syserr.db")), QByteArray("new messages"));
    // The ...User flags describe access for the user running the test, not the file's stored mode,
    // so they are masked out before comparing with mode.
    const QFileDevice::Permissions userBits =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(program) & ~userBits, mode);
    EXPECT_EQ(running.state(), QProcess::Running) << "the running program was disturbed";
    // Files ending in .talupd-new are the copies the script stages beside each target; none may
    // remain once it succeeds.
    EXPECT_TRUE(QDir(app).entryList({QStringLiteral("*.talupd-new")}, QDir::Files).isEmpty());
    running.kill();
    running.waitForFinished();
}

TEST(InstallScript, ShellScriptThatFailsLeavesEveryTargetAsItWas)
{
    // The last copy fails: the files before it are not replaced either, so
    // the application folder never holds two versions, and no copy is left.
    QTemporaryDir root;
    const QString app = root.filePath(QStringLiteral("app")) + u'/';
    ASSERT_TRUE(writeFile(app + QStringLiteral("talmeno"), "old program"));
    ASSERT_TRUE(writeFile(app + QStringLiteral("syserr.db"), "old messages"));
    ASSERT_TRUE(writeFile(app + QStringLiteral("syspatch.01"), "new program"));
    ASSERT_TRUE(writeFile(app + QStringLiteral("syspatch.05"), "new messages"));
    QString why;
    // syspatch.06 is missing, so the third pair fails after the first two sources were found. The
    // old contents expected below show that no target is replaced until every file is ready.
    const QString script = platform::writeInstallScript(
        app,
        {{app + QStringLiteral("syspatch.01"), app + QStringLiteral("talmeno")},
         {app + QStringLiteral("syspatch.05"), app + QStringLiteral("syserr.db")},
         {app + QStringLiteral("syspatch.06"), app + QStringLiteral("pdfw")}}, // not there
        &why);
    ASSERT_FALSE(script.isEmpty()) << why.toStdString();
    QString output;
    EXPECT_FALSE(runTool(QStringLiteral("/bin/sh"), {script}, &output, root.path()))
        << output.toStdString();
    EXPECT_EQ(readFile(app + QStringLiteral("talmeno")), QByteArray("old program"));
    EXPECT_EQ(readFile(app + QStringLiteral("syserr.db")), QByteArray("old messages"));
    EXPECT_TRUE(QDir(app).entryList({QStringLiteral("*.talupd-new")}, QDir::Files).isEmpty());
    // The script is kept after failure so it can be run again.
    EXPECT_TRUE(QFile::exists(script));
}
