#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Turns a patch written as plain SQL (statements ended by ";", comment
// lines, blank lines, statements over several lines) into the records of a
// patch file, "NN M statement;" (or "NN D ..."), one per line. The record reader cuts at
// every ";" and drops every line break, so a string literal holding either
// is written as a hex literal with its character set (_utf8mb4 X'...'),
// which the server reads back as the same text. Line breaks outside
// literals become blanks.
struct PatchBuild
{
    QByteArray file; // the patch file's bytes; empty with error set
    int records = 0;
    QString error; // the statement that cannot be published, and why
};

// mode: 'M', each statement runs once; 'D', once for each active company,
// the first "%" of the statement and the character after it (as in
// gdb%c.tabla) replaced by the company's code. A 'D' statement without that
// placeholder is refused: the workstations would fail it for every company.
PatchBuild buildPatchFile(const QByteArray &sql, char mode = 'M');
