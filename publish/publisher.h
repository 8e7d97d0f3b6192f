#pragma once

#include <QStringList>
#include <QTextStream>

// talbase publish --key SECRETKEY --to ROOT [--version V]
//     [--patch FILE.sql ...] [--company-patch FILE.sql ...]
//     [--module NN=PROGRAM ...] [--system PROGRAM [--file NAME=PATH ...]]
//     [--expires DAYS] [--dry-run] [--record DIR] [--ca-file CAS]
// talbase publish --key SECRETKEY --to ROOT --adopt NAME ... | --first-publish ...
// Builds or updates ROOT/v7/ and its signed manifest; with --shared, ROOT is
// a shared update folder: the programs go in as they are, at its top, and no
// patch (those come from the update server only). Everything is checked
// before the first byte is written: a refused publish leaves the folder as
// it was. Once ROOT holds a manifest this key signed, only what it names,
// as it names it, is built on: any other file is refused until --adopt
// takes it in; a folder with files and no such manifest needs
// --first-publish. One publish at a time per ROOT; one that was
// interrupted is finished by the next. 0 on success.
int publishCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);

// talbase verify [--key PUBLIC] [--shared] ROOT: checks a published folder as a
// workstation reads it. 0 and one summary line when all holds; one line per
// problem otherwise.
int verifyCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);
