// The SOAP client against PHP's own SoapServer (fixture SoapPeer): the six
// requests as the service receives them and the answers it writes.
#include "soap/soapcall.h"
#include "tests/support/soappeer.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace {

// Every peer helper and the endpoint take this channel name, so the requests recorded and the
// answers scripted here are read and cleared under this name alone.
const QString kChannel = QStringLiteral("soappeer");

// One row of the table in the first test: the request sent, then the ok flag and the text that
// SoapCall must return for it.
struct Exchange
{
    SoapRequest request;
    bool ok;
    QString text;
};

// Sets the endpoint path and status rule directly instead of taking them from SoapRequestFor.
// Tests can then send a method to a path it does not belong to, such as rcvxml to
// /ws/rezaridav.php in the fault test.
SoapRequest makeRequest(const char *method, const char *path, SoapRequest::StatusRule rule,
                        QList<std::pair<QString, QString>> parameters)
{
    SoapRequest request;
    request.method = QString::fromLatin1(method);
    request.endpointPath = QString::fromLatin1(path);
    request.statusRule = rule;
    request.parameters = std::move(parameters);
    return request;
}

// Rebuilds the ordered name/value list from the peer record's "params" array, so the comparison
// with request.parameters also checks the order. A record with no such array gives an empty list.
QList<std::pair<QString, QString>> recordedParams(const QJsonObject &record)
{
    QList<std::pair<QString, QString>> params;
    for (const QJsonValue &p : record.value(u"params").toArray())
        params.append({p[u"name"].toString(), p[u"value"].toString()});
    return params;
}

class SoapPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT inside SetUp ends the test at once when the port is 0 or below. Clearing both
        // stores afterwards keeps an earlier test's records or scripted answers out of this one.
        ASSERT_GT(soapPeerPort(), 0) << "the SoapPeer fixture is not running";
        clearSoapRequests(kChannel);
        clearSoapAnswers(kChannel);
    }
    // Scripted statuses and answers are also dropped after each test, so a 503 or empty answer set
    // in the fault test cannot reach a later test on this channel.
    void TearDown() override { clearSoapAnswers(kChannel); }

    SoapEndpoint endpoint = soapPeerEndpoint(kChannel);
};

} // namespace

TEST_F(SoapPeerTest, TheSixRequestsArriveAsBuiltAndAreAnswered)
{
    // Each method's exchange settings come from the client's own table.
    auto request = [](const char *method, QList<std::pair<QString, QString>> parameters) {
        // Only the parameters are overwritten. The endpoint path, status rule and action all come
        // from the table, and the checks below test those table values.
        SoapRequest r = SoapRequestFor(QString::fromLatin1(method));
        r.parameters = std::move(parameters);
        return r;
    };
    // getrss appears twice. The second asks from the date the first answer carries, and expects ok
    // with empty text, so an empty result is still a success. talerror expects ok false because
    // its result is never read.
    const Exchange exchanges[] = {
        {request("getclima", {{QStringLiteral("codciu"), QStringLiteral("GYE")}}), true,
         QStringLiteral("Guayaquil|27|nublado|")},
        {request("getrss", {{QStringLiteral("fecrss"), QStringLiteral("2026-12-13 00:00:00")}}),
         true,
         QStringLiteral("Nueva version del sistema "
                        "disponible|http://news.talmeno.test/v765|2026-12-13 08:00:00|")},
        {request("getrss", {{QStringLiteral("fecrss"), QStringLiteral("2026-12-13 08:00:00")}}),
         true, QString()},
        {request("getbck", {{QStringLiteral("nombre"), QStringLiteral("fondo01")}}), true,
         QStringLiteral(
             "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAAN"
             "HQEDasKb6QAAAABJRU5ErkJggg==")},
        {request("rcvxml",
                 {{QStringLiteral("GUID"), QStringLiteral("G-1")},
                  {QStringLiteral("filxml"), QStringLiteral("PGZhY3R1cmEvPg==")}}),
         true, QStringLiteral("1")},
        {request("tallog",
                 {{QStringLiteral("GUID"), QStringLiteral("G-1")},
                  {QStringLiteral("UsrNom"), QStringLiteral("mortega")}}),
         true, QStringLiteral("OK")},
        // Fire-and-forget: no result is read.
        {request("talerror",
                 {{QStringLiteral("GUID"), QStringLiteral("G-1")},
                  {QStringLiteral("ErrNum"), QStringLiteral("0")}}),
         false, QString()},
    };
    for (const Exchange &e : exchanges) {
        SCOPED_TRACE(e.request.method.toStdString());
        // Cleared before each exchange so that waiting for one record below counts only this
        // exchange's request.
        clearSoapRequests(kChannel);
        const SoapResult result = SoapCall(endpoint, e.request);
        EXPECT_EQ(result.ok, e.ok);
        EXPECT_EQ(result.text, e.text);

        // Blocks up to 5000 ms until one record for this method arrives on the channel.
        const QList<QJsonObject> records = waitForSoapRequests(e.request.method, 1, 5000, kChannel);
        ASSERT_EQ(records.size(), 1);
        const QJsonObject &got = records.first();
        EXPECT_EQ(got[u"httpMethod"].toString(), QStringLiteral("POST"));
        // talerror differs in two ways: its SOAPAction starts with the namespace instead of the
        // action prefix, and the namespace the peer records carries a trailing slash.
        const bool isError = e.request.method == u"talerror";
        // Only rcvxml goes to /ws/wsedoc.php. Every other method posts to /ws/rezaridav.php.
        EXPECT_EQ(got[u"endpoint"].toString(),
                  e.request.method == u"rcvxml" ? QStringLiteral("/ws/wsedoc.php")
                                                : QStringLiteral("/ws/rezaridav.php"));
        EXPECT_EQ(got[u"contentType"].toString(), QStringLiteral("text/xml; charset=utf-8"));
        EXPECT_EQ(got[u"soapAction"].toString(),
                  QString::fromLatin1(isError ? kSoapPeerNamespace : kSoapPeerActionPrefix) + u'/'
                      + e.request.method);
        const bool slashed = isError;
        EXPECT_EQ(got[u"namespace"].toString(),
                  QString::fromLatin1(kSoapPeerNamespace)
                      + (slashed ? QStringLiteral("/") : QString()));
        EXPECT_EQ(recordedParams(got), e.request.parameters);
        // The body the peer received must match, byte for byte, what SoapRequestText builds for
        // the same endpoint and request.
        EXPECT_EQ(got[u"body"].toString().toUtf8(), SoapRequestText(endpoint, e.request));
    }
}

TEST_F(SoapPeerTest, MarkupCharactersInValuesAreEscapedAndArriveIntact)
{
    // The value holds all five markup characters plus non-ASCII letters.
    const QString value = QStringLiteral("Pérez & Hijos <S.A.> \"año\" 'x'");
    const SoapResult result =
        SoapCall(endpoint,
                 makeRequest("getclima", "/ws/rezaridav.php", SoapRequest::StatusRule::S,
                             {{QStringLiteral("codciu"), value}}));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text,
              value + QStringLiteral("|27|nublado|")); // the peer echoes unknown cities
    // Read without waiting, since SoapCall has already returned with the answer.
    const QList<QJsonObject> records = soapRequests(QStringLiteral("getclima"), kChannel);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first()[u"values"][u"codciu"].toString(), value);
    // Only &, < and > are escaped inside the element. The quotes and apostrophes are expected in
    // the body unchanged.
    EXPECT_TRUE(records.first()[u"body"].toString().contains(
        QStringLiteral("<codciu>Pérez &amp; Hijos &lt;S.A.&gt; \"año\" 'x'</codciu>")));
}

TEST_F(SoapPeerTest, FaultsAndEmptyAnswersOfTheService)
{
    // A request on the wrong endpoint: the service answers with a fault and 500.
    EXPECT_FALSE(
        SoapCall(endpoint,
                 makeRequest("rcvxml", "/ws/rezaridav.php", SoapRequest::StatusRule::S, {}))
            .ok);

    // Forces HTTP 503 for tallog. With StatusRule::L the call must report failure.
    setSoapStatus(QStringLiteral("tallog"), 503, kChannel);
    EXPECT_FALSE(
        SoapCall(endpoint,
                 makeRequest("tallog", "/ws/rezaridav.php", SoapRequest::StatusRule::L, {}))
            .ok);

    // The 503 is cleared first, so only the empty answer is scripted for the next call.
    clearSoapAnswers(kChannel);
    setSoapAnswer(QStringLiteral("tallog"), QString(), kChannel);
    const SoapResult empty = SoapCall(
        endpoint, makeRequest("tallog", "/ws/rezaridav.php", SoapRequest::StatusRule::L, {}));
    // An empty answer from the service is a success with empty text, not a failure.
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.text, QString());

    // No service at that path: the web server's own 404.
    SoapEndpoint elsewhere = endpoint;
    // Extending the service URL sends the call to a path where the web server has no service.
    elsewhere.serviceUrl += QStringLiteral("/nothing/here");
    EXPECT_FALSE(
        SoapCall(elsewhere,
                 makeRequest("tallog", "/ws/rezaridav.php", SoapRequest::StatusRule::L, {}))
            .ok);
}
