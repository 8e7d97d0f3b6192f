#pragma once

#include "update/updatesource.h"

// Brings the executable of module code ("00".."18") in the application
// folder up to date before the launcher starts it: from the shared folder a
// newer "moduleNN.exe" is copied over it, from the FTP server a newer
// "v7/moduleNN.zip" (version in "v7/moduleNN.ver") is expanded over it. The
// user then finds a message in sysmsg; the FTP mode also writes the audit
// row "Update Module NN Version: V".
//
// True when the executable is now the newest available, or unchanged because
// nothing newer exists. False, with why, when an update was due and failed:
// the executable is then the old one, whole.
bool updateModuleExecutable(const QString &code, const UpdateSource &source, QString *why);

// The same with the session's update source, for the launcher: a failure's
// description is left in ErrInfo for the launcher's error report.
bool updateModuleExecutable(const QString &code);
