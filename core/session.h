#pragma once

#include "base/connections.h"
#include "base/sysrecords.h"

// Application parameters, mostly from table gblpar.
struct AppParamsRecord
{
    QString pathup;
    QString ftpup;
    QString AppVer;
    QString database;
    QString SysVer;
    QString ciucli;
    QString fecrss;
    QString mailserver;
    QString backgnd;
};

// The session records, global for the whole run. A field keeps its value
// until something overwrites it.
extern SysInfoRecord SysInfo;
extern AppParamsRecord AppParams;
extern ErrInfoRecord ErrInfo;

// Back to the state before start-up; for tests.
void resetSession();
