/*
 * Sends an error report, built from ErrInfo and the session, to the web service's talerror
 * operation. ReportError logs the report, takes the endpoint from serviceEndpoint, falls back to
 * the installation file's [Service] section when that has no URL, and gives up with a log line
 * when neither has one. flushErrorReports lets a caller wait up to msecs for service requests
 * still on their way.
 */
#include "core/errorreport.h"

#include "base/installfile.h"
#include "base/loadsysinfo.h"
#include "core/corelog.h"
#include "core/session.h"
#include "core/webservice.h"

namespace {

// Blanks only, as the service has always received the detail.
QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only spaces are stripped, unlike QString::trimmed: "  a b \t " becomes "a b \t".
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

// When the installation data did not load, the [Service] section of its
// file may still be readable; a report of that failure is worth the try.
SoapEndpoint endpointFromInstallFile()
{
    SoapEndpoint endpoint;
    InstallFile file;
    QString error;
    // An unreadable file yields a default-constructed endpoint; ReportError then checks its URL.
    if (!file.read(installationFilePath(), &error))
        return endpoint;
    const QString section = QStringLiteral("Service");
    endpoint.serviceUrl = file.value(section, QStringLiteral("Url"));
    endpoint.serviceNamespace = file.value(section, QStringLiteral("Namespace"));
    endpoint.actionPrefix = file.value(section, QStringLiteral("ActionPrefix"));
    // A value the installation data refuses keeps the default here: the
    // report of that very failure must still go out.
    endpoint.timeoutSeconds =
        file.seconds(section, QStringLiteral("TimeoutSeconds"), endpoint.timeoutSeconds, &error)
            .value_or(endpoint.timeoutSeconds);
    // Megabytes to bytes, e.g. 8 gives 8388608; an unusable value falls back to InstallationData's
    // default.
    endpoint.maxAnswerBytes =
        qint64(serviceMaxAnswerMB(file, &error).value_or(InstallationData().serviceMaxAnswerMB))
        * 1024 * 1024;
    endpoint.caFile = serviceCaFile(file, installationFilePath());
    return endpoint;
}

} // namespace

QString errorReportDetail(const QString &errTxt, const QString &errDesc)
{
    QString desc = errDesc;
    // Quotes are removed from the description only; e.g. "Err 5" and "can't open" give "Err 5 cant
    // open", and an empty description leaves "Err 5" once the trailing space is trimmed.
    desc.remove(u'\'');
    return trimBlanks(errTxt + u' ' + desc);
}

SoapRequest errorReportRequest()
{
    SoapRequest request = SoapRequestFor(QStringLiteral("talerror"));
    // Version and extension, database and company are each joined with a dash into one parameter.
    request.parameters = {
        {QStringLiteral("GUID"), SysInfo.GUID},
        {QStringLiteral("RegCia"), SysInfo.RegCia},
        {QStringLiteral("SysVer"), AppParams.AppVer + u'-' + SysInfo.SysVerExt},
        {QStringLiteral("dbsVer"), AppParams.database + u'-' + SysInfo.codcia},
        {QStringLiteral("UsrNom"), SysInfo.usrnom},
        {QStringLiteral("IPOrig"), SysInfo.IPOrig},
        {QStringLiteral("ErrNum"), QString::number(ErrInfo.ErrNum)},
        {QStringLiteral("ErrPrc"), ErrInfo.ErrPrc},
        {QStringLiteral("ErrMod"), ErrInfo.ErrMod},
        {QStringLiteral("ErrPar"), ErrInfo.ErrPar},
        {QStringLiteral("SysErr"), QString::number(ErrInfo.SysErr)},
        {QStringLiteral("ErrDet"), errorReportDetail(ErrInfo.ErrTxt, ErrInfo.ErrDesc)},
    };
    return request;
}

void ReportError()
{
    qCInfo(lcReport).noquote() << "error report" << ErrInfo.ErrNum << ErrInfo.ErrPrc
                               << ErrInfo.ErrMod << ErrInfo.ErrPar << ErrInfo.ErrDesc;
    SoapEndpoint endpoint = serviceEndpoint();
    // trimmed, so a URL of blanks only counts as none.
    if (endpoint.serviceUrl.trimmed().isEmpty())
        endpoint = endpointFromInstallFile();
    if (endpoint.serviceUrl.trimmed().isEmpty()) {
        qCInfo(lcReport) << "error report not sent: no web-service URL is known";
        return;
    }
    SoapCall(endpoint, errorReportRequest());
}

void flushErrorReports(int msecs)
{
    const int pending = SoapRequestsInFlight();
    if (pending == 0)
        return;
    // The log compares the requests left after the wait with the count at its start.
    if (!SoapWaitForRequestsInFlight(msecs))
        qCInfo(lcReport) << SoapRequestsInFlight() << "of" << pending
                         << "requests to the web service were still on their way at exit";
}
