/*
 * Stores the login's last user and the times of its last success and failure in the per-user
 * settings under "Current/", and turns a date-time into the suite's day number as text. Each write
 * opens the settings, sets one key and syncs at once, and only logs when the sync reports an
 * error.
 */
#include "login/lastlogin.h"

#include "login/loginlog.h"
#include "platform/settingsstore.h"

namespace {

const QString kApplication = QStringLiteral("Talmeno");

void writeCurrent(const QString &key, const QString &value)
{
    auto settings = platform::userSettings(kApplication);
    settings->setValue(QStringLiteral("Current/") + key, value);
    // The sync writes the value now, so status() reflects this write.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qCWarning(lcLogin) << "cannot write the setting" << key << "to" << settings->fileName();
}

} // namespace

QString readLastUser()
{
    auto settings = platform::userSettings(kApplication);
    return settings->value(QStringLiteral("Current/LastUser")).toString();
}

void writeLastUser(const QString &userid)
{
    writeCurrent(QStringLiteral("LastUser"), userid);
}

void writeLastLogin(const QDateTime &when)
{
    writeCurrent(QStringLiteral("LastLogin"), dayNumberText(when));
}

void writeLastLoginFailed(const QDateTime &when)
{
    writeCurrent(QStringLiteral("LastLoginFailed"), dayNumberText(when));
}

double dayNumber(const QDateTime &when)
{
    static const QDate epoch(1899, 12, 30);
    // Converted to local time, so the number follows the wall clock.
    const QDateTime local = when.toLocalTime();
    const qint64 days = epoch.daysTo(local.date());
    // whole seconds, like the clock the suite's programs stamp with
    const double fraction = (local.time().msecsSinceStartOfDay() / 1000) / 86400.0;
    // Before the epoch the fraction still counts away from day 0, as the suite stores it.
    return days >= 0 ? days + fraction : days - fraction;
}

QString dayNumberText(const QDateTime &when, const QLocale &locale)
{
    QLocale format = locale;
    format.setNumberOptions(QLocale::OmitGroupSeparator);
    // Up to 15 significant digits in the given locale's decimal separator. In a comma locale,
    // 45000.5 becomes "45000,5".
    return format.toString(dayNumber(when), 'g', 15);
}
