#pragma once

// The start of a workstation process that tests run beside themselves: the
// installation file named by TALMENO_INSTALL, then the four connections.
#include "base/connections.h"
#include "base/loadsysinfo.h"
#include "core/session.h"

namespace testenv {

// 0 when the session is open; else 3 (installation data) or 4 (database),
// for the process's exit code.
inline int openWorkstationSession()
{
    LoadSysInfo(QStringLiteral("7.6.5"), QStringLiteral("00"), SysInfo, ErrInfo);
    if (ErrInfo.ErrNum != 0)
        return 3;
    if (OpenConnections(QString::fromLatin1(DbConn1), QString::fromLatin1(DbConn2),
                        QString::fromLatin1(DbConn3), QString::fromLatin1(DbConn4), SysInfo,
                        ErrInfo)
        != 0)
        return 4;
    return 0;
}

} // namespace testenv
