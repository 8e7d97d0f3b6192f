#include "core/errorreport.h"

#include "core/corelog.h"
#include "core/session.h"

// Placeholder until the web-service client lands: the report is only logged.
void ReportError()
{
    qCInfo(lcReport).noquote() << "error report" << ErrInfo.ErrNum << ErrInfo.ErrPrc
                               << ErrInfo.ErrMod << ErrInfo.ErrPar << ErrInfo.ErrDesc;
}

void flushErrorReports(int msecs)
{
    Q_UNUSED(msecs)
}
