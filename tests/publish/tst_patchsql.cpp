// Plain SQL into patch records: what the record reader gets back must be the
// statements as the server should run them, whatever the strings hold.
#include "publish/patchsql.h"
#include "update/patchrecords.h"

#include <gtest/gtest.h>

namespace {

// Checks that buildPatchFile turns plain SQL into a patch file whose records the record reader
// splitPatchRecords gives back exactly as expected. recordsOf builds and then reads back,
// requiring no build error, a read that ends at EndOfFile and as many records as the build
// reports. Refusals are matched by a substring of the error, which names the statement and its
// line. Builds in mode D are checked for the company placeholder each statement must carry.
QList<QByteArray> recordsOf(const QByteArray &sql)
{
    const PatchBuild build = buildPatchFile(sql);
    EXPECT_TRUE(build.error.isEmpty()) << build.error.toStdString();
    // Starting at Stopped means a reader that never sets end fails the EndOfFile check below.
    PatchReadEnd end = PatchReadEnd::Stopped;
    const QList<QByteArray> records = splitPatchRecords(build.file, &end);
    EXPECT_EQ(end, PatchReadEnd::EndOfFile);
    // build.records is the builder's own count, so matching it ties the numbering written into the
    // file to what the reader finds.
    EXPECT_EQ(records.size(), build.records);
    return records;
}

// One case: a label for the trace, the SQL given, and the records expected back in file order.
struct Case
{
    const char *what;
    QByteArray sql;
    QList<QByteArray> records;
};

TEST(PatchSql, StatementsBecomeRecordsTheReaderGivesBack)
{
    // Each expected record is a two-digit position from 01, the mode M, then the statement on one
    // line ending in ';'. A string holding ';' or a line break goes as a hex literal with a
    // charset prefix: _utf8mb4 when its bytes are valid UTF-8, _latin1 otherwise.
    const Case cases[] = {
        {"one statement per record, numbered",
         "create table t (a int);\ninsert into t values (1);\n",
         {"01 M create table t (a int);", "02 M insert into t values (1);"}},
        {"a statement over several lines is joined with blanks, comments and blank lines go",
         "-- the notices table\n\n# another comment\nupdate t\n  set a = 2\n  where a = 1;\n",
         {"01 M update t set a = 2 where a = 1;"}},
        {"a last statement without ';' still ends its record",
         "delete from t",
         {"01 M delete from t;"}},
        {"strings without ';' or line breaks stay as written, '' and \\' included",
         "insert into t values ('O''Brien', 'it\\'s', \"x -- y\");",
         {"01 M insert into t values ('O''Brien', 'it\\'s', \"x -- y\");"}},
        {"a ';' in a string becomes a hex literal of the same text",
         "insert into t values ('a;b');",
         {"01 M insert into t values (_utf8mb4 X'613B62');"}},
        {"a line break in a string too, its escapes undone first",
         "insert into t values ('x\ny', 'c\\'d;');",
         {"01 M insert into t values (_utf8mb4 X'780A79', _utf8mb4 X'6327643B');"}},
        {"8-bit text that is not UTF-8 keeps its bytes as Latin-1",
         "insert into t values ('\xf1;');",
         {"01 M insert into t values (_latin1 X'F13B');"}},
        {"a /* */ comment stays, on one line",
         "select /*+ hint\n */ 1;",
         {"01 M select /*+ hint  */ 1;"}},
        {"empty statements are skipped", ";;\nselect 1;;", {"01 M select 1;"}},
    };
    for (const Case &c : cases) {
        // Names the failing case in the assertion output.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(recordsOf(c.sql), c.records);
    }
}

// A refused build leaves build.file empty, so nothing partial can be published, and its error
// names what cannot be carried.
TEST(PatchSql, WhatCannotBeCarriedIsRefusedNamingTheStatement)
{
    // Worked size: "02 M " (5) + "insert into t values ('" (23) + 771 x + "');" (3) is 802 bytes;
    // the two-byte line break before the record makes 804, 4 over 800.
    const QByteArray longValue(771, 'x');
    const struct
    {
        const char *what;
        QByteArray sql;
        const char *error;
    } cases[] = {
        {"an unterminated quote", "select 1;\ninsert into t values ('abc);\n",
         "statement 2 (line 2): a string opened with ' is never closed"},
        {"an unterminated name", "select `a;", "a name opened with ` is never closed"},
        {"a ';' in a name", "select `a;b` from t;", "holds a \";\" or a line break"},
        {"a ';' in a comment", "select /* a; */ 1;", "comment holds a \";\""},
        {"a record over 800 bytes, by how much",
         "select 1;\n\ninsert into t values ('" + longValue + "');",
         "statement 2 (line 3) makes a record of 804 bytes, 4 over the 800 bytes"},
        {"nothing at all", "-- only a comment\n", "holds no statement"},
        {"more statements than two digits number", QByteArray("select 1;").repeated(100),
         "100 statements; a patch file holds at most 99"},
    };
    // Each case only requires its text to appear somewhere in the error, not the whole message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PatchBuild build = buildPatchFile(c.sql);
        EXPECT_TRUE(build.file.isEmpty());
        EXPECT_TRUE(build.error.contains(QLatin1String(c.error))) << build.error.toStdString();
    }
    // One byte less fits exactly: the limit counts the line break before the record.
    const PatchBuild fits =
        buildPatchFile("select 1;\n\ninsert into t values ('" + longValue.chopped(4) + "');");
    // With 767 x the record is 798 bytes, plus two for the line break: exactly 800, accepted.
    EXPECT_TRUE(fits.error.isEmpty()) << fits.error.toStdString();
    PatchReadEnd end = PatchReadEnd::Stopped;
    // Both statements come back as separate records and the read reaches the end of the file.
    EXPECT_EQ(splitPatchRecords(fits.file, &end).size(), 2);
    EXPECT_EQ(end, PatchReadEnd::EndOfFile);
}

// Commands for every company: mode D, the first "%" and the character after
// it taking the company's code on the workstation.
TEST(PatchSql, CompanyStatementsNeedTheirPlaceholder)
{
    // Same builder, given 'D' as the mode, so each record is marked D instead of M.
    const struct
    {
        const char *what;
        QByteArray sql;
        QList<QByteArray> records; // empty: refused
        const char *error;
    } cases[] = {
        {"a placeholder in a name",
         "alter table gdb%c.irsedoc add x int;\n",
         {"01 D alter table gdb%c.irsedoc add x int;"},
         ""},
        {"a placeholder in a plain string, later % left as they are",
         "update t set codcia = '%c' where nombre like 'a%';",
         {"01 D update t set codcia = '%c' where nombre like 'a%';"},
         ""},
        {"no placeholder", "select 1;\nupdate t set a = 1;", {}, "statement 1 (line 1) has no "},
        {"one inside a string that must go as hex",
         "insert into t values ('%c;');",
         {},
         "has no company placeholder"},
        {"a % with nothing after it", "select 5 %", {}, "has no company placeholder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Mode D refuses a statement whose only % sits in a string turned into hex, or has no
        // character after it, because the placeholder is then not in the record text.
        const PatchBuild build = buildPatchFile(c.sql, 'D');
        // An empty expected list marks a refusal: check the error and skip the read-back.
        if (c.records.isEmpty()) {
            EXPECT_TRUE(build.file.isEmpty());
            EXPECT_TRUE(build.error.contains(QLatin1String(c.error))) << build.error.toStdString();
            continue;
        }
        EXPECT_TRUE(build.error.isEmpty()) << build.error.toStdString();
        PatchReadEnd end = PatchReadEnd::Stopped;
        EXPECT_EQ(splitPatchRecords(build.file, &end), c.records);
    }
}

} // namespace
