// The date header of the notification mail and the names of its server.
#include "services/mail/maildate.h"
#include "services/mail/mailsettings.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace {

// Sets the workstation's time zone for one test and puts the old one back.
class ZoneForTest
{
public:
    explicit ZoneForTest(const char *zone)
        : m_old(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneForTest()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

TEST(MailDate, WritesEnglishNamesAndTheOffsetOfTheMoment)
{
    struct Case
    {
        const char *zone;
        QDate date;
        QTime time;
        const char *expected;
    };
    const Case cases[] = {
        // A Sunday in January, in Ecuador.
        {"America/Guayaquil", {2027, 1, 3}, {9, 5, 7}, "Sun, 03 Jan 2027 09:05:07 -0500 (ECT)"},
        // Past 19:00 in Ecuador it is the next day in UTC: the local date counts.
        {"America/Guayaquil", {2027, 1, 3}, {21, 30, 0}, "Sun, 03 Jan 2027 21:30:00 -0500 (ECT)"},
        // Either side of midnight at the turn of the year.
        {"Europe/Madrid", {2026, 12, 31}, {23, 59, 59}, "Thu, 31 Dec 2026 23:59:59 +0100"},
        {"Europe/Madrid", {2027, 1, 1}, {0, 0, 0}, "Fri, 01 Jan 2027 00:00:00 +0100"},
        {"Asia/Kolkata", {2027, 7, 15}, {18, 0, 1}, "Thu, 15 Jul 2027 18:00:01 +0530"},
        // Summer time changes the offset; -0500 elsewhere is still written as -0500.
        {"America/New_York", {2027, 7, 15}, {8, 0, 0}, "Thu, 15 Jul 2027 08:00:00 -0400"},
        {"America/New_York", {2027, 1, 3}, {8, 0, 0}, "Sun, 03 Jan 2027 08:00:00 -0500 (ECT)"},
        {"UTC", {2027, 3, 28}, {12, 0, 0}, "Sun, 28 Mar 2027 12:00:00 +0000"},
    };
    for (const Case &c : cases) {
        const QDateTime moment(c.date, c.time, QTimeZone(c.zone));
        ASSERT_TRUE(moment.isValid()) << c.zone;
        EXPECT_EQ(MailDate(moment), QString::fromLatin1(c.expected)) << c.zone;
    }
}

TEST(MailDate, FromTheClockCarriesTheWorkstationsOwnOffset)
{
    struct Case
    {
        const char *zone;
        const char *ending;
    };
    const Case cases[] = {
        {"America/Guayaquil", " -0500 (ECT)"},
        {"Asia/Kolkata", " +0530"},
        {"UTC", " +0000"},
    };
    for (const Case &c : cases) {
        ZoneForTest zone(c.zone);
        const QString text = MailDate();
        EXPECT_TRUE(text.endsWith(QString::fromLatin1(c.ending)))
            << c.zone << " " << text.toStdString();
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                              "\\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}"))
                .match(text)
                .hasMatch())
            << text.toStdString();
    }
}

TEST(MailServerName, HostAloneMeansPort25)
{
    struct Case
    {
        const char *text;
        const char *host;
        int port;
    };
    const Case cases[] = {
        {"mail.example.com", "mail.example.com", 25},
        {" mail.example.com ", "mail.example.com", 25},
        {"127.0.0.1:2525", "127.0.0.1", 2525},
        {"[::1]:2525", "::1", 2525},
        {"::1", "::1", 25},
        {"", "", 25},
        {"host:port", "", 25},
        {"host:0", "", 25},
        {"host:70000", "", 25},
        {":25", "", 25},
    };
    for (const Case &c : cases) {
        const MailServerAddress address = parseMailServer(QString::fromLatin1(c.text));
        EXPECT_EQ(address.host, QString::fromLatin1(c.host)) << c.text;
        if (!address.host.isEmpty()) {
            EXPECT_EQ(address.port, c.port) << c.text;
        }
    }
}
