#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The per-user settings of the login: section "Current" of the application
// "Talmeno". Failing writes are dropped (and logged).

QString readLastUser();
void writeLastUser(const QString &userid);
void writeLastLogin(const QDateTime &when);
void writeLastLoginFailed(const QDateTime &when);

// Days since 30 December 1899 with the time of day as fraction, the
// suite's date-time number.
double dayNumber(const QDateTime &when);

// dayNumber as text in a number format (no digit grouping), as the suite's
// other programs read it back.
QString dayNumberText(const QDateTime &when, const QLocale &locale = QLocale::system());
