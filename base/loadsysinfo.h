#pragma once

#include "base/sysrecords.h"

// Error numbers that LoadSysInfo leaves in ErrNum.
enum LoadSysInfoError : qint32 {
    InstallFileMissing = 101,
    InstallFileUnreadable = 102,
    InstallModeInvalid = 103,
};

// The installation file: $TALMENO_INSTALL, else talbase.ini beside the executable.
QString installationFilePath();

// Fills the installation fields of sys from the installation file. On failure
// sets err.ErrNum to one of LoadSysInfoError and err.ErrDesc to what is wrong.
void LoadSysInfo(const QString &applicationCode, const QString &companyCode, SysInfoRecord &sys,
                 ErrInfoRecord &err);
