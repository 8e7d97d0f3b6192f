#include "services/mail/maildate.h"

namespace {

const char *const kDays[] = {"Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,", "Sun,"};
const char *const kMonths[] = {" Jan ", " Feb ", " Mar ", " Apr ", " May ", " Jun ",
                               " Jul ", " Aug ", " Sep ", " Oct ", " Nov ", " Dec "};

// Ecuador's offset: the one the suite's mail always named.
constexpr int kEcuadorOffset = -5 * 3600;

QString offsetText(int seconds)
{
    const QChar sign = seconds < 0 ? u'-' : u'+';
    const int minutes = qAbs(seconds) / 60;
    QString text = QStringLiteral(" %1%2%3")
                       .arg(sign)
                       .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                       .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    if (seconds == kEcuadorOffset)
        text += QStringLiteral(" (ECT)");
    return text;
}

} // namespace

QString MailDate()
{
    return MailDate(QDateTime::currentDateTime());
}

QString MailDate(const QDateTime &now)
{
    // One reading of the clock for date and time, so a mail written at
    // midnight never pairs one day's date with the next day's time.
    const QDate date = now.date();
    const QTime time = now.time();
    return QString::fromLatin1(kDays[date.dayOfWeek() - 1])
        + QStringLiteral(" %1").arg(date.day(), 2, 10, QLatin1Char('0'))
        + QString::fromLatin1(kMonths[date.month() - 1])
        + QStringLiteral("%1 ").arg(date.year(), 4, 10, QLatin1Char('0'))
        + time.toString(QStringLiteral("HH:mm:ss")) + offsetText(now.offsetFromUtc());
}
