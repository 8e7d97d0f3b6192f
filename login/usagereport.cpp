/*
 * Builds the tallog request from the session's SysInfo and AppParams values and sends it to the
 * service endpoint, which only logs on failure.
 */
#include "login/usagereport.h"

#include "core/session.h"
#include "core/webservice.h"
#include "login/loginlog.h"

SoapRequest usageReportRequest()
{
    SoapRequest request = SoapRequestFor(QStringLiteral("tallog"));
    request.parameters = {
        {QStringLiteral("GUID"), SysInfo.GUID},
        {QStringLiteral("RegCia"), SysInfo.RegCia},
        {QStringLiteral("RegUsr"), SysInfo.RegUsr},
        {QStringLiteral("SysVer"), AppParams.SysVer},
        {QStringLiteral("dbsVer"), AppParams.database},
        {QStringLiteral("UsrNom"), SysInfo.usrnom},
        {QStringLiteral("IPOrig"), SysInfo.IPOrig},
    };
    return request;
}

void SendUsageReport()
{
    // Only the result's ok flag is looked at, to decide whether the login log gets a line; the
    // answer's content is never read.
    const SoapResult result = SoapCall(serviceEndpoint(), usageReportRequest());
    if (!result.ok)
        qCInfo(lcLogin) << "the usage report did not arrive; the login goes on";
}
