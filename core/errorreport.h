#pragma once

// Sends the silent error report built from ErrInfo and SysInfo to the web
// service. Returns at once; nothing is shown and no answer is read.
void ReportError();

// Before the program exits: waits at most msecs for reports still in flight.
void flushErrorReports(int msecs);
