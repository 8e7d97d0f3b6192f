// The date header of the notification mail, the names of its server, what
// an EHLO reply offers and the pause after a refused login.
#include "base/mailsecurity.h"
#include "services/mail/maildate.h"
#include "services/mail/mailpause.h"
#include "services/mail/mailsettings.h"
#include "services/mail/smtplogin.h"
#include "services/mail/smtpreply.h"

#include <gtest/gtest.h>

#include <QList>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace {

// Sets the workstation's time zone for one test and puts the old one back.
class ZoneForTest
{
public:
    // Keeps the old value and, separately, whether TZ was set at all, since qgetenv gives an empty
    // array both for an unset variable and for one set to empty. tzset then makes the C library
    // read the new TZ before any local time is taken.
    explicit ZoneForTest(const char *zone)
        : m_old(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Puts TZ back as it was. It unsets TZ when it had been unset rather than leaving it empty,
    // and calls tzset again so later tests see the workstation's own zone.
    ~ZoneForTest()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // The TZ value before the constructor ran; used only when m_had is true.
    QByteArray m_old;
    bool m_had;
};

} // namespace

// Each moment is built in its own zone, so the text must show that zone's local date, time and
// offset, never the UTC ones. Example: 21:30 on 3 Jan at -0500 is 02:30 on 4 Jan in UTC, yet the
// expected text keeps "Sun, 03 Jan". Both -0500 cases, Guayaquil and New York in January, expect
// the " (ECT)" tail, so the tail follows the offset and not the zone.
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
        // QTimeZone of an id the system does not know is invalid, and so is the moment; the
        // assertion stops here instead of comparing a text built from it.
        ASSERT_TRUE(moment.isValid()) << c.zone;
        EXPECT_EQ(MailDate(moment), QString::fromLatin1(c.expected)) << c.zone;
    }
}

// MailDate with no argument reads the clock, so only the tail and the shape can be checked. The
// pattern has no end anchor, which lets the " (ECT)" tail through.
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
        // Scoped to one iteration: its destructor restores TZ before the next zone is set.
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

// An empty host in the result means the text was refused. A port of zero, above 65535 or not a
// number refuses the whole text rather than falling back to 25. A bare "::1" has several colons
// and is read as an IPv6 host with the default port; with a port, the host must be in brackets.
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
        // The port of a refused text is not checked, since it means nothing there.
        if (!address.host.isEmpty()) {
            EXPECT_EQ(address.port, c.port) << c.text;
        }
    }
}

// Keywords count only at the start of a capability line of a positive reply. The first line
// carries the server's own name, so words after it offer nothing, and a 502 refusal offers nothing
// at all. chooseLogin takes PLAIN whenever it is offered, LOGIN otherwise, and None when neither
// is, as with CRAM-MD5 and XOAUTH2 alone. The older "AUTH=" form and lower-case keywords are
// accepted.
TEST(EhloReply, OffersStartTlsAndTheLoginsWeSpeak)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        bool startTls;
        LoginMechanism login;
    };
    const Case cases[] = {
        {"aiosmtpd before TLS",
         "250-talmeno.test\r\n250-SIZE 33554432\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n"
         "250-STARTTLS\r\n250 HELP\r\n",
         true, LoginMechanism::None},
        {"PLAIN first whatever the order", "250-mx\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n", false,
         LoginMechanism::Plain},
        {"LOGIN only", "250-mx\r\n250 AUTH LOGIN CRAM-MD5\r\n", false, LoginMechanism::Login},
        {"older AUTH= line, lower case", "250-mx\r\n250-auth=login\r\n250 starttls\r\n", true,
         LoginMechanism::Login},
        {"only mechanisms we do not speak", "250-mx\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n", false,
         LoginMechanism::None},
        // A keyword inside another line's text offers nothing.
        {"words of the greeting line", "250-mx says STARTTLS AUTH PLAIN\r\n250 HELP\r\n", false,
         LoginMechanism::None},
        {"a refusal", "502 5.5.1 EHLO not implemented\r\n", false, LoginMechanism::None},
    };
    for (const Case &c : cases) {
        const EhloOffer offer = parseEhloReply(c.reply);
        EXPECT_EQ(offer.startTls, c.startTls) << c.name;
        EXPECT_EQ(chooseLogin(offer), c.login) << c.name;
    }
}

// The expected length is given because the bytes hold NULs, where a plain literal would end. 23 is
// 1 NUL, plus 12 bytes for the user, plus 1 NUL, plus 9 UTF-8 bytes for "ñandú 1" (ñ and ú take
// two each). The literal is split after \xB1 because a hex escape would otherwise run on into the
// "a".
TEST(EhloReply, PlainLoginIsUserAndPasswordBetweenNuls)
{
    EXPECT_EQ(QByteArray::fromBase64(plainLoginResponse(QStringLiteral("aviso@x.test"),
                                                        QStringLiteral("ñandú 1"))),
              QByteArray("\0aviso@x.test\0\xC3\xB1" "and\xC3\xBA 1", 23));
}

// Replies come in pieces of any size; one counts once its last line has come.
TEST(SmtpReply, TakenOnceItsLastLineIsComplete)
{
    // taken holds, for each piece, what takeSmtpReply returns once that piece has been appended;
    // left is what stays in the buffer after the last piece.
    struct Case
    {
        const char *name;
        QList<QByteArray> pieces;
        QList<QByteArray> taken; // after each piece; empty: none yet
        QByteArray left;
    };
    const Case cases[] = {
        {"one line", {"220 mx ESMTP\r\n"}, {"220 mx ESMTP\r\n"}, ""},
        {"a line cut before its end",
         {"220 mx", " ESMTP\r", "\n"},
         {"", "", "220 mx ESMTP\r\n"},
         ""},
        {"more lines to come",
         {"250-mx\r\n250-STARTTLS\r\n", "250 HELP\r\n"},
         {"", "250-mx\r\n250-STARTTLS\r\n250 HELP\r\n"},
         ""},
        {"a complete reply and the start of the next",
         {"250 ok\r\n354 go"},
         {"250 ok\r\n"},
         "354 go"},
        {"a bare code ends its reply", {"250\r\n"}, {"250\r\n"}, ""},
        {"a line end alone", {"\r\n"}, {"\r\n"}, ""},
        {"LF alone ends no line", {"250 ok\n"}, {""}, "250 ok\n"},
    };
    // partial carries over between pieces, and takeSmtpReply removes any reply it returns from the
    // front. Example: "220 mx" gives nothing, and "220 mx ESMTP\r" still nothing, since the CR has
    // no LF yet. The final "\n" returns the whole line and leaves partial empty. A line whose code
    // is followed by "-" waits for more, and one ending in LF alone is never a line.
    for (const Case &c : cases) {
        QByteArray partial;
        for (qsizetype i = 0; i < c.pieces.size(); ++i) {
            partial += c.pieces[i];
            EXPECT_EQ(takeSmtpReply(partial), c.taken[i]) << c.name << ", piece " << i;
        }
        EXPECT_EQ(partial, c.left) << c.name;
    }
}

// Input is trimmed and compared without case, and an empty string counts as None. Any other word,
// "start tls" with its blank included, gives a result that tests false.
TEST(MailSecurityValue, NoneStartTlsOrTlsInAnyCase)
{
    EXPECT_EQ(parseMailSecurity(QString()), MailSecurity::None);
    EXPECT_EQ(parseMailSecurity(QStringLiteral(" None ")), MailSecurity::None);
    EXPECT_EQ(parseMailSecurity(QStringLiteral("STARTTLS")), MailSecurity::StartTls);
    EXPECT_EQ(parseMailSecurity(QStringLiteral("tls")), MailSecurity::Tls);
    for (const char *bad : {"ssl", "yes", "1", "start tls"})
        EXPECT_FALSE(parseMailSecurity(QString::fromLatin1(bad))) << bad;
}

// 23:50 plus fifteen minutes crosses midnight, so start returns 00:05 of the next day. After 899
// seconds the pause still holds, and at 900 it has ended, so the end itself lies outside it. A
// clock set back an hour, to before the pause's start, ends the pause rather than adding an hour.
TEST(MailPauseClock, FifteenMinutesFromTheFailureAndNotStretchedByAClockSetBack)
{
    QDateTime now(QDate(2027, 1, 4), QTime(23, 50));
    MailPause pause;
    // The lambda takes now by reference, so the pause sees each later change to now.
    pause.setClock([&] { return now; });
    EXPECT_FALSE(pause.active());
    EXPECT_EQ(pause.start(), QDateTime(QDate(2027, 1, 5), QTime(0, 5)));
    now = now.addSecs(15 * 60 - 1);
    EXPECT_TRUE(pause.active());
    now = now.addSecs(1);
    EXPECT_FALSE(pause.active());

    pause.start();
    now = now.addSecs(-3600);
    EXPECT_FALSE(pause.active());
}
