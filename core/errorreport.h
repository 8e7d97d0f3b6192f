#pragma once

#include "soap/soapcall.h"

#include <QString>

// Sends the silent error report built from ErrInfo and SysInfo to the web
// service. Returns at once; nothing is shown and no answer is read.
void ReportError();

// Before the program exits: waits at most msecs for reports still in flight.
void flushErrorReports(int msecs);

// The talerror request ReportError would send now.
SoapRequest errorReportRequest();

// ErrDet of a report: ErrTxt, a blank and ErrDesc without apostrophes,
// blanks trimmed from both ends.
QString errorReportDetail(const QString &errTxt, const QString &errDesc);
