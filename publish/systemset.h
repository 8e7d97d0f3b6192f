#pragma once

#include "platform/installscript.h"

#include <QString>
#include <QStringList>

// The seven files of a system update, "v7/syspatch.z01" to ".z07", as the
// workstation's self-update takes them: 01-05 compressed, 06-07 as they are.
struct SystemSetFile
{
    int number;
    const char *name; // the core file it replaces, as NAME in --file NAME=PATH
    const char *alias; // the same file's name on this system, or nullptr
    bool compressed;
};

inline constexpr SystemSetFile kSystemSet[] = {
    {1, "talmeno.exe", "talmeno", true}, {2, "talbase.dll", nullptr, true},
    {3, "talerror.dll", nullptr, true},  {4, "tallng.dll", nullptr, true},
    {5, "syserr.db", nullptr, true},     {6, "pdfw.exe", "pdfw", false},
    {7, "7zr.exe", "7zr", false},
};

inline QString systemSetName(int number)
{
    return QStringLiteral("syspatch.z%1").arg(number, 2, 10, QLatin1Char('0'));
}

// A core file's name in a shared update folder: the name the workstations of
// this system look for there ("talmeno", "pdfw"), or its Windows name for a
// file they do not read here (the libraries).
inline QString sharedName(const SystemSetFile &file)
{
    const QString here = platform::coreFileName(QLatin1String(file.name));
    return here.isEmpty() ? QLatin1String(file.name) : here;
}

// A ".ver" file: the version in its first nine characters, blank-padded.
inline constexpr int kVersionFileChars = 9;
