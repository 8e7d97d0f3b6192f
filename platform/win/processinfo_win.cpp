/*
 * Tells whether a Windows process id names a running process and, if it does, when that process
 * started, in milliseconds.
 */
#include "platform/processinfo.h"

#include <windows.h>

namespace platform {

ProcessStart processStart(qint64 pid)
{
    ProcessStart result;
    if (pid <= 0)
        return result;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // Only ERROR_INVALID_PARAMETER, meaning no process has that id, marks it Gone; any other
    // failure keeps the state as constructed.
    if (!process) {
        // Access denied means it runs under another account.
        if (GetLastError() == ERROR_INVALID_PARAMETER)
            result.state = ProcessStart::Gone;
        return result;
    }
    DWORD exitCode = 0;
    FILETIME created, exited, kernel, user;
    if (GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE) {
        result.state = ProcessStart::Gone;
    } else if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        // 100 ns steps since 1601.
        const qint64 since1601 =
            (qint64(created.dwHighDateTime) << 32) | qint64(created.dwLowDateTime);
        result.state = ProcessStart::Running;
        // The 100 ns count, less the fixed offset, divided by 10000 gives milliseconds.
        result.startMs = (since1601 - 116444736000000000LL) / 10000;
    }
    CloseHandle(process);
    return result;
}

} // namespace platform
