#pragma once

#include <QString>

#include <functional>

// The ProductVersion text of a file: from the version resource of a PE file
// or the "Talmeno" version note of an ELF file. Empty when the file is
// missing, unreadable, of another kind or malformed.
QString filever(const QString &path);

// The same, calling afterRead after each read of the file's contents: tests
// change the file there.
QString filever(const QString &path, const std::function<void()> &afterRead);

// The version text of a downloaded ".ver" file: its first nine characters
// without surrounding blanks; empty when it cannot be read.
QString readver(const QString &path);

// Versions compare as text, without regard to case; an empty version sorts
// before any other. Negative, zero or positive as for QString::compare.
int compareVersions(const QString &a, const QString &b);

// True when candidate sorts after installed.
bool isNewerVersion(const QString &candidate, const QString &installed);
