#pragma once

#include "base/sysrecords.h"

#include <optional>

class InstallFile;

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

// [Service] settings that the error report also reads when the rest of the
// file did not load.
inline constexpr int kMaxServiceAnswerMB = 1024;
// MaxAnswerMB: 16 when missing; nothing, with error, when not 1 to kMaxServiceAnswerMB.
std::optional<int> serviceMaxAnswerMB(const InstallFile &file, QString *error);
// CaFile as an absolute path (a relative one is taken from the installation
// file's folder); empty when not set.
QString serviceCaFile(const InstallFile &file, const QString &installFilePath);
