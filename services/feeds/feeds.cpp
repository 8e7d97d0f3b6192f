/*
 * Three fetches each ask the web service one SOAP method with one parameter through ask, and write
 * the answer into a table on DbConn1. Weather and news answers are delimiter-ended texts split by
 * DelimitedField; the background answer is Base64 picture bytes. FeedTick is a timer step that
 * counts ticks and calls a fetch function, holding it back while another SOAP call waits.
 */
#include "services/feeds/feeds.h"

#include "base/connections.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "core/webservice.h"
#include "base64/base64.h"
#include "services/feeds/delimitedfield.h"
#include "services/feeds/feedslog.h"
#include "soap/soapcall.h"

#include <QDateTime>

namespace {

QString conn1()
{
    return QString::fromLatin1(DbConn1);
}

// The request method with its one parameter; the result text, or nothing.
std::optional<QString> ask(const char *method, const char *parameter, const QString &value)
{
    SoapRequest request = SoapRequestFor(QString::fromLatin1(method));
    request.parameters.append({QString::fromLatin1(parameter), value});
    const SoapResult result = SoapCall(serviceEndpoint(), request);
    // A failed call yields nothing and logs nothing here.
    if (!result.ok)
        return std::nullopt;
    return result.text;
}

} // namespace

bool FetchWeather()
{
    const auto answer = ask("getclima", "codciu", AppParams.ciucli);
    if (!answer)
        return false;
    // A field that is missing from the answer is stored as empty text rather than failing the
    // fetch; fecact is the local time formatted as text.
    return sqlExec(conn1(),
                   QStringLiteral("replace into talclima (codciu,nomciu,temper,imgdet,fecact) "
                                  "values (?,?,?,?,?)"),
                   {AppParams.ciucli, DelimitedField(*answer, 1), DelimitedField(*answer, 2),
                    DelimitedField(*answer, 3),
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
}

bool FetchNews()
{
    const auto answer = ask("getrss", "fecrss", AppParams.fecrss);
    // An empty answer is the service's way of saying there is nothing new.
    if (!answer || answer->isEmpty())
        return false;
    const QString itemDate = DelimitedField(*answer, 3);
    if (!sqlExec(conn1(),
                 QStringLiteral("replace into talrss (item_date,item_title, item_url) "
                                "values (?,?,?)"),
                 {itemDate, DelimitedField(*answer, 1), DelimitedField(*answer, 2)}))
        return false;
    // fecrss moves on only after the row is stored, so a failed write asks for the same item again
    // next time.
    AppParams.fecrss = itemDate;
    return true;
}

bool FetchBackground(const QString &name)
{
    const auto answer = ask("getbck", "nombre", name);
    if (!answer)
        return false;
    // Base64 text is ASCII, so toLatin1 keeps it exact.
    const std::optional<QByteArray> picture = Base64Decode(answer->toLatin1());
    if (!picture) {
        qCInfo(lcFeeds).noquote() << "the background picture" << name
                                  << "from the service is not Base64; nothing stored";
        return false;
    }
    // An empty row would stop every later start from asking again.
    if (picture->isEmpty()) {
        qCInfo(lcFeeds).noquote() << "the service has no background picture" << name;
        return false;
    }
    return sqlExec(conn1(),
                   QStringLiteral("insert into backgnd (nombre,fecact,image) values (?,?,?)"),
                   {name, QDateTime::currentDateTime(), *picture});
}

void FeedTick(qint16 &ticks, qint16 every, bool (*fetch)())
{
    // ticks stops growing at every, so while calls wait the fetch runs on the first free tick.
    // With every 5, ticks 1 to 4 return and the fifth tick fetches.
    if (ticks < every)
        ++ticks;
    if (ticks < every)
        return;
    if (SoapCallsWaiting() > 0) {
        qCDebug(lcFeeds) << "a SOAP call is waiting; the feed waits for the next tick";
        return;
    }
    // The count is reset before the fetch and its result is ignored, so a failed fetch waits a
    // full cycle.
    ticks = 0;
    fetch();
}
