// The web service peer in the demo environment's mode (soap.sh started with
// TALMENO_SOAP_DEMO=1), asked through the program's own SOAP client: plausible
// weather, news and pictures, and forwarded documents kept as files.
#include "soap/soapcall.h"
#include "tests/support/soappeer.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Fixture whose tests share one demo peer for the whole suite: SetUpTestSuite starts it and fills
// the static state and endpoint before any test runs, and TearDownTestSuite stops it. Each test
// reaches the peer only through call and forwarded.
class DemoPeerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The peer keeps its files in this directory, which is given to soap.sh as its second
        // argument. TearDownTestSuite still reads state->path() for the stop command, so the
        // directory is deleted only after that.
        state = new QTemporaryDir;
        ASSERT_TRUE(state->isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Demo mode goes only into the environment of the start command; the stop command gets the
        // plain system environment.
        env.insert(QStringLiteral("TALMENO_SOAP_DEMO"), QStringLiteral("1"));
        ASSERT_TRUE(harness(QStringLiteral("start"), env));
        QFile port(state->filePath(QStringLiteral("soap.port")));
        ASSERT_TRUE(port.open(QIODevice::ReadOnly));
        endpoint.serviceUrl =
            QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(port.readAll().trimmed());
        endpoint.serviceNamespace = QString::fromLatin1(kSoapPeerNamespace);
        endpoint.actionPrefix = QString::fromLatin1(kSoapPeerActionPrefix);
        endpoint.timeoutSeconds = 20;
    }
    static void TearDownTestSuite()
    {
        harness(QStringLiteral("stop"), QProcessEnvironment::systemEnvironment());
        delete state;
        state = nullptr;
    }
    // Returns true only when the script ends within 60 seconds, exits normally and returns 0; a
    // hang or crash gives false. The script's output is forwarded to the test log.
    static bool harness(const QString &command, const QProcessEnvironment &env)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(testenv::sourceDir() + QStringLiteral("/tests/harness/soap.sh"),
                      {command, state->path()});
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    // Takes the request SoapRequestFor gives for the method, replaces its parameters with the
    // given pairs in their order, and sends it synchronously to the shared endpoint.
    static SoapResult call(const char *method, QList<std::pair<QString, QString>> parameters)
    {
        SoapRequest request = SoapRequestFor(QString::fromLatin1(method));
        request.parameters = std::move(parameters);
        return SoapCall(endpoint, request);
    }
    // Forwarded documents, and their index.txt, are kept in soap/forwarded inside the state
    // directory.
    static QString forwarded(const QString &name)
    {
        return state->filePath(QStringLiteral("soap/forwarded/") + name);
    }

    static QTemporaryDir *state;
    static SoapEndpoint endpoint;
};

QTemporaryDir *DemoPeerTest::state = nullptr;
SoapEndpoint DemoPeerTest::endpoint;

// Each answer has four fields separated by '|': the city name, the temperature, a non-empty third
// field and an empty fourth. An unknown code such as XYZ comes back as its own name, with a 20 to
// 28 range.
TEST_F(DemoPeerTest, WeatherFitsTheCity)
{
    struct Case
    {
        const char *code;
        const char *name;
        int low, high;
    };
    const Case cases[] = {
        {"GYE", "Guayaquil", 24, 31}, {"UIO", "Quito", 9, 20}, {"XYZ", "XYZ", 20, 28}};
    for (const Case &c : cases) {
        const SoapResult result =
            call("getclima", {{QStringLiteral("codciu"), QString::fromLatin1(c.code)}});
        ASSERT_TRUE(result.ok) << c.code;
        const QStringList fields = result.text.split(u'|');
        ASSERT_EQ(fields.size(), 4) << result.text.toStdString();
        EXPECT_EQ(fields[0], QString::fromUtf8(c.name));
        bool number = false;
        const int temperature = fields[1].toInt(&number);
        // For example, "Quito|15|...|" passes because 15 lies within 9 to 20. A field that is not
        // a number fails this check.
        EXPECT_TRUE(number && temperature >= c.low && temperature <= c.high)
            << result.text.toStdString();
        EXPECT_FALSE(fields[2].isEmpty());
        EXPECT_TRUE(fields[3].isEmpty());
    }
}

TEST_F(DemoPeerTest, NewsComeEveryFiveMinutesAndOnlyWhenNewer)
{
    const SoapResult item =
        call("getrss", {{QStringLiteral("fecrss"), QStringLiteral("2000-01-01 00:00:00")}});
    ASSERT_TRUE(item.ok);
    const QStringList fields = item.text.split(u'|');
    ASSERT_EQ(fields.size(), 4) << item.text.toStdString();
    EXPECT_FALSE(fields[0].isEmpty());
    EXPECT_TRUE(fields[1].startsWith(QStringLiteral("http://")));
    // Requires seconds of 00 and captures the minute. A minute of 35 passes the check below,
    // because 35 % 5 is 0; a minute of 37 fails it.
    const QRegularExpressionMatch mark =
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:(\\d\\d):00$"))
            .match(fields[2]);
    ASSERT_TRUE(mark.hasMatch()) << fields[2].toStdString();
    EXPECT_EQ(mark.captured(1).toInt() % 5, 0);

    // Asked with the item's own mark, there is nothing newer (unless the next
    // five minutes began meanwhile, when the answer is the next item).
    const SoapResult again = call("getrss", {{QStringLiteral("fecrss"), fields[2]}});
    ASSERT_TRUE(again.ok);
    if (!again.text.isEmpty()) {
        // Plain string comparison orders these marks by time, because the format has a fixed width
        // and puts its largest unit first.
        EXPECT_GT(again.text.split(u'|').value(2), fields[2]);
    }
}

TEST_F(DemoPeerTest, BackgroundIsAPictureThatDependsOnItsName)
{
    QList<QImage> pictures;
    for (const QString &name : {QStringLiteral("fondo01"), QStringLiteral("fondo02")}) {
        const SoapResult result = call("getbck", {{QStringLiteral("nombre"), name}});
        ASSERT_TRUE(result.ok);
        // With AbortOnBase64DecodingErrors, any invalid character makes the decode fail. The
        // result then converts to false, and only a result that converts to true is read through
        // *bytes.
        const auto bytes = QByteArray::fromBase64Encoding(result.text.toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(bytes);
        const QImage picture = QImage::fromData(*bytes, "PNG");
        ASSERT_FALSE(picture.isNull()) << name.toStdString();
        EXPECT_EQ(picture.size(), QSize(320, 200));
        pictures << picture;
    }
    EXPECT_NE(pictures[0], pictures[1]);
}

TEST_F(DemoPeerTest, ForwardedDocumentsAreKeptInsideTheirFolder)
{
    const QByteArray xml = "<factura><total>10.50</total><cliente>Compañía</cliente></factura>";
    // Every field except doccod and the document is fixed. The document travels Base64-encoded in
    // filxml.
    auto send = [](const QString &doccod, const QByteArray &document) {
        return call("rcvxml",
                    {{QStringLiteral("GUID"), QStringLiteral("GUID-DEMO")},
                     {QStringLiteral("doctip"), QStringLiteral("01")},
                     {QStringLiteral("doccod"), doccod},
                     {QStringLiteral("docleg"), QStringLiteral("001-001-000000007")},
                     {QStringLiteral("valdoc"), QStringLiteral("10.5")},
                     {QStringLiteral("filxml"), QString::fromLatin1(document.toBase64())}});
    };
    struct Case
    {
        const char *doccod;
        QByteArray document;
        const char *answer;
        const char *file; // where it is kept; none when refused
    };
    // In the expected name, each of the six characters of "../../" becomes an underscore, so the
    // file lands inside the folder. An empty document is answered "0" and no file is kept for it.
    const Case cases[] = {
        {"0000007", xml, "1", "01-0000007.xml"},
        {"../../escape", xml, "1", "01-______escape.xml"},
        {"0000008", QByteArray(), "0", nullptr},
    };
    for (const Case &c : cases) {
        const SoapResult result = send(QString::fromLatin1(c.doccod), c.document);
        ASSERT_TRUE(result.ok) << c.doccod;
        EXPECT_EQ(result.text, QString::fromLatin1(c.answer)) << c.doccod;
        if (c.file) {
            QFile kept(forwarded(QString::fromLatin1(c.file)));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.file;
            EXPECT_EQ(kept.readAll(), c.document);
        }
    }
    // Three files are expected: the two accepted documents and index.txt.
    EXPECT_EQ(QDir(state->filePath(QStringLiteral("soap/forwarded"))).entryList(QDir::Files).size(),
              3);
    EXPECT_FALSE(QFile::exists(state->filePath(QStringLiteral("escape.xml"))));
    QFile index(forwarded(QStringLiteral("index.txt")));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(index.readAll());
    EXPECT_TRUE(lines.contains(QStringLiteral("documento 0000007 tipo 01, 001-001-000000007")))
        << lines.toStdString();
    // The refused document leaves no line in the index.
    EXPECT_FALSE(lines.contains(QStringLiteral("0000008")));
}

} // namespace
