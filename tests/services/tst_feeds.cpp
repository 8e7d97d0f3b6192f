// The weather, news and background feeds against a real MariaDB and PHP's
// SoapServer, run by the main form as the program wires it (document
// forwarding too).
#include "app/backgroundhooks.h"
#include "services/feeds/delimitedfield.h"
#include "services/feeds/feeds.h"
#include "tests/services/companydocs.h"
#include "tests/shell/shelltest.h"
#include "tests/support/soappeer.h"

#include <QSqlQuery>

namespace {

using namespace shelltest;

// The peer's picture, a 2 x 2 PNG.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAA"
    "AABJRU5ErkJggg==");

// Each test gets its own peer channel named "feeds-" plus up to 40 characters of the test name, a
// signed-in session on the "feeds" database, and city and news date marks that the fetches send.
class FeedsTest : public ::testing::Test
{
protected:
    // Settings go to a temporary store once for the whole suite.
    static void SetUpTestSuite() { useTemporarySettings(); }
    void SetUp() override
    {
        ASSERT_GT(soapPeerPort(), 0) << "the SoapPeer fixture is not running";
        ASSERT_TRUE(db.isReady());
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        channel = QStringLiteral("feeds-") + QString::fromLatin1(info->name()).left(40);
        clearSoapRequests(channel);
        clearSoapAnswers(channel);
        signIn(db);
        SysInfo.codcia = QStringLiteral("FZ"); // no document databases: forwarding idles
        useSoapPeer(channel);
        AppParams.ciucli = QStringLiteral("GYE");
        // fecrss is the date mark sent with getrss; a stored item moves it to that item's date.
        AppParams.fecrss = QStringLiteral("2026-12-13 00:00:00");
    }
    void TearDown() override
    {
        // Canned answers, statuses and delays set by a test are dropped so the peer holds none for
        // this channel afterwards.
        clearSoapAnswers(channel);
        closeSessionConnections();
    }

    // Counts the recorded requests of one SOAP method on this test's channel.
    int requests(const char *method) const
    {
        return int(soapRequests(QString::fromLatin1(method), channel).size());
    }

    // The main form with the program's own hooks, loaded.
    std::unique_ptr<mainfrm> loadForm()
    {
        // The shared QPointer lets the hooks, added before the form exists, reach the form later;
        // it reads null once the form is destroyed.
        auto cell = std::make_shared<QPointer<mainfrm>>();
        addForwardingAndFeedHooks(hooks, cell);
        // An empty endProgram: nothing the form triggers through it ends the test run.
        hooks.endProgram = [] {
        };
        auto form = std::make_unique<mainfrm>(hooks);
        *cell = form.get();
        // Loading runs the first weather, news and background fetches, so tests see their requests
        // and stored rows right after this.
        form->load();
        return form;
    }

    TestDatabase db {QStringLiteral("feeds")};
    QString channel;
    // Kept as a member so tests can fire climaTick and rssTick by hand once loadForm has filled
    // them.
    MainFormHooks hooks;
};

} // namespace

// The text's last character is the delimiter and fields count from 1; "aXbXcx" splits at each 'X',
// so the match ignores letter case; "a|b" ends in 'b', so field 1 is "a|"; field 0, a field past
// the end and empty text all give "".
TEST(DelimitedFieldTest, TheLastCharacterEndsEveryField)
{
    const struct
    {
        const char *text;
        int n;
        const char *field;
    } cases[] = {
        {"a|b|c|", 1, "a"}, {"a|b|c|", 2, "b"},         {"a|b|c|", 3, "c"}, {"a|b|c|", 4, ""},
        {"a||c|", 2, ""},   {"a||c|", 3, "c"},          {"|", 1, ""},       {"", 1, ""},
        {"aXbXcx", 1, "a"}, {"aXbXcx", 2, "b"},         {"aXbXcx", 3, "c"}, {"a|b", 1, "a|"},
        {"a|b|", 0, ""},    {"Quito;12;sol;", 2, "12"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DelimitedField(QString::fromLatin1(c.text), c.n), QString::fromLatin1(c.field))
            << c.text << " field " << c.n;
}

TEST_F(FeedsTest, TheFormLoadFetchesWeatherNewsAndTheMissingBackground)
{
    AppParams.backgnd = QStringLiteral("fondo07");
    const auto form = loadForm();

    const QJsonObject weather = soapRequests(QStringLiteral("getclima"), channel).value(0);
    EXPECT_EQ(soapParam(weather, QStringLiteral("codciu")), "GYE");
    QSqlQuery row = db.exec(QStringLiteral("select nomciu,temper,imgdet,fecact from talclima "
                                           "where codciu = 'GYE'"));
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString(), QStringLiteral("Guayaquil"));
    EXPECT_EQ(row.value(1).toString(), QStringLiteral("27"));
    EXPECT_EQ(row.value(2).toString(), QStringLiteral("nublado"));
    // The stored update time must lie within 60 s of now, which leaves room for the test's own run
    // time.
    EXPECT_LE(qAbs(row.value(3).toDateTime().secsTo(QDateTime::currentDateTime())), 60);

    EXPECT_EQ(db.scalar(QStringLiteral("select item_title from talrss where item_date = "
                                       "'2026-12-13 08:00:00'"))
                  .toString(),
              QStringLiteral("Nueva version del sistema disponible"));
    // The stored news item's date becomes the new mark.
    EXPECT_EQ(AppParams.fecrss, QStringLiteral("2026-12-13 08:00:00"));

    const QJsonObject background = soapRequests(QStringLiteral("getbck"), channel).value(0);
    EXPECT_EQ(soapParam(background, QStringLiteral("nombre")), "fondo07");
    EXPECT_EQ(db.scalar(QStringLiteral("select image from backgnd where nombre = 'fondo07'"))
                  .toByteArray(),
              kPng);
    EXPECT_FALSE(db.scalar(QStringLiteral("select fecact from backgnd")).isNull());
}

TEST_F(FeedsTest, TheFifteenthClimaTickAndTheFifthRssTickFetchAgain)
{
    const auto form = loadForm();
    ASSERT_EQ(requests("getclima"), 1);
    ASSERT_EQ(requests("getrss"), 1);
    // Fourteen weather ticks only count up; the fifteenth fetches and sets the counter back to 0.
    for (int tick = 1; tick <= 14; ++tick)
        hooks.climaTick();
    EXPECT_EQ(form->weatherTicks, 14);
    EXPECT_EQ(requests("getclima"), 1);
    hooks.climaTick();
    EXPECT_EQ(requests("getclima"), 2);
    EXPECT_EQ(form->weatherTicks, 0);

    // News uses the same scheme with five ticks.
    for (int tick = 1; tick <= 4; ++tick)
        hooks.rssTick();
    EXPECT_EQ(requests("getrss"), 1);
    hooks.rssTick();
    ASSERT_EQ(requests("getrss"), 2);
    EXPECT_EQ(form->newsTicks, 0);
    // The second request asks for what follows the item stored at load; the
    // peer has nothing newer, and the date mark stays.
    EXPECT_EQ(soapParam(soapRequests(QStringLiteral("getrss"), channel).value(1),
                        QStringLiteral("fecrss")),
              QStringLiteral("2026-12-13 08:00:00"));
    EXPECT_EQ(AppParams.fecrss, QStringLiteral("2026-12-13 08:00:00"));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from talrss")).toInt(), 1);
}

TEST_F(FeedsTest, AFeedTickWhileASoapCallWaitsWaitsForTheNextTick)
{
    const auto form = loadForm();
    // getclima is answered only after 300 ms; the timer fires at 50 ms while FetchWeather still
    // waits, so five news ticks run during the call.
    setSoapDelay(QStringLiteral("getclima"), 300, channel);
    QTimer::singleShot(50, [&] {
        for (int tick = 1; tick <= 5; ++tick)
            hooks.rssTick();
    });
    FetchWeather();
    // The fifth tick found a SOAP call waiting and did not fetch; its count stays at 5 and the
    // sixth tick fetches and resets it.
    EXPECT_EQ(requests("getrss"), 1);
    EXPECT_EQ(form->newsTicks, 5);
    hooks.rssTick();
    EXPECT_EQ(requests("getrss"), 2);
    EXPECT_EQ(form->newsTicks, 0);
}

TEST_F(FeedsTest, ABackgroundAlreadyPresentIsNotRequested)
{
    AppParams.backgnd = QStringLiteral("fondo01");
    // A background already stored is neither requested nor overwritten.
    db.exec(QStringLiteral("insert into backgnd (nombre,fecact,image) values (?,now(),?)"),
            {AppParams.backgnd, QByteArray("stored")});
    const auto form = loadForm();
    EXPECT_EQ(requests("getclima"), 1);
    EXPECT_EQ(requests("getbck"), 0);
    EXPECT_EQ(db.scalar(QStringLiteral("select image from backgnd")).toByteArray(),
              QByteArray("stored"));
}

TEST_F(FeedsTest, ABackgroundAnswerThatIsNotPlainBase64StoresNothing)
{
    const QString png = QString::fromLatin1(kPng.toBase64());
    const struct
    {
        const char *label;
        QString answer;
        bool stored;
    } cases[] = {
        {"plain", png, true},
        {"line break", png.left(20) + u'\n' + png.mid(20), false},
        {"blank", png.left(20) + u' ' + png.mid(20), false},
        {"accent", png + QStringLiteral("ñ"), false},
        {"empty", QString(), false},
    };
    int i = 0;
    for (const auto &c : cases) {
        // A fresh name per case (fondo1 to fondo5), so each count sees only that case's row.
        const QString name = QStringLiteral("fondo%1").arg(++i);
        setSoapAnswer(QStringLiteral("getbck"), c.answer, channel);
        EXPECT_EQ(FetchBackground(name), c.stored) << c.label;
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from backgnd where nombre = ?"), {name})
                      .toInt(),
                  c.stored ? 1 : 0)
            << c.label;
    }
    // Every case still sent a request, including those whose answer was refused.
    EXPECT_EQ(requests("getbck"), i);
}

TEST_F(FeedsTest, ANewsItemIsStoredAsSentAndAFailureKeepsTheDateMark)
{
    // The title and URL carry quotes and SQL text; they must reach the row exactly as sent.
    const QString title = QStringLiteral("L'Oréal abre \"sede\" en Quito'); drop table talrss; --");
    const QString url = QStringLiteral("http://news.talmeno.test/?a=1&b='2'");
    setSoapAnswer(QStringLiteral("getrss"),
                  title + u'|' + url + QStringLiteral("|2026-12-13 09:30:00|"), channel);
    EXPECT_TRUE(FetchNews());
    QSqlQuery row = db.exec(QStringLiteral("select item_title,item_url,item_date from talrss"));
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString(), title);
    EXPECT_EQ(row.value(1).toString(), url);
    EXPECT_EQ(row.value(2).toDateTime(), QDateTime(QDate(2026, 12, 13), QTime(9, 30)));
    EXPECT_EQ(AppParams.fecrss, QStringLiteral("2026-12-13 09:30:00"));

    // A 500 status fails the fetch.
    setSoapStatus(QStringLiteral("getrss"), 500, channel);
    EXPECT_FALSE(FetchNews());
    // Clearing drops the 500 status before the next answer is set; that answer's date does not
    // parse, so it also fails, and neither failure moves the mark or adds a row.
    clearSoapAnswers(channel);
    setSoapAnswer(QStringLiteral("getrss"), QStringLiteral("Sin fecha|http://x/|mañana|"), channel);
    EXPECT_FALSE(FetchNews());
    EXPECT_EQ(AppParams.fecrss, QStringLiteral("2026-12-13 09:30:00"));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from talrss")).toInt(), 1);
}

TEST_F(FeedsTest, AWeatherAnswerFillsTheCityRowAndAFailureStoresNothing)
{
    const struct
    {
        const char *label;
        const char *answer; // nullptr: a fault
        bool stored;
        const char *nomciu;
    } cases[] = {
        {"reading", "Quito|14|lluvia|", true, "Quito"},
        {"empty", "", true, ""},
        {"fault", nullptr, false, ""},
    };
    AppParams.ciucli = QStringLiteral("UIO");
    for (const auto &c : cases) {
        // The table is emptied before each case so the count reflects that case alone; an empty
        // answer still stores a row with an empty city name, while a fault stores nothing.
        db.exec(QStringLiteral("delete from talclima"));
        clearSoapAnswers(channel);
        if (c.answer)
            setSoapAnswer(QStringLiteral("getclima"), QString::fromUtf8(c.answer), channel);
        else
            setSoapStatus(QStringLiteral("getclima"), 500, channel);
        EXPECT_EQ(FetchWeather(), c.stored) << c.label;
        EXPECT_EQ(
            db.scalar(QStringLiteral("select count(*) from talclima where codciu = 'UIO'")).toInt(),
            c.stored ? 1 : 0)
            << c.label;
        if (c.stored) {
            EXPECT_EQ(db.scalar(QStringLiteral("select nomciu from talclima")).toString(),
                      QString::fromUtf8(c.nomciu))
                << c.label;
        }
    }
}

TEST_F(FeedsTest, TheXMLEdocTimerForwardsTheCompanysDocuments)
{
    // Company FA gets a document database with one document; the fixture's default company has
    // none.
    const CompanyDocs docs(db, QStringLiteral("FA"));
    ASSERT_TRUE(docs.isReady());
    docs.addDocument(QStringLiteral("T1"), QDateTime(QDate(2026, 12, 12), QTime(10, 0)));
    SysInfo.codcia = QStringLiteral("FA");
    const auto form = loadForm();
    QTimer *timer = form->findChild<QTimer *>(QStringLiteral("XMLEdoc"));
    ASSERT_NE(timer, nullptr);
    // A 10 ms interval makes the timer forward within the wait; one rcvxml request must have been
    // made by unload.
    timer->setInterval(10);
    EXPECT_TRUE(waitUntil([&] { return !docs.sent().isEmpty(); }, 10000));
    form->unload();
    EXPECT_EQ(requests("rcvxml"), 1);
}
