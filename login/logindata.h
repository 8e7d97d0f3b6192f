#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the login form lists and shows, read from the shared tables.

// A NULL name gives no entry; a name of any length is listed whole (the
// lists elide it on screen), the keys travel beside it untouched.
struct CompanyEntry
{
    QString apocia; // shown
    QString codcia;
    QString nomcia;
};

struct UserEntry
{
    QString usrnom; // shown
    QString userid;
};

// Active companies, by code; with InstallMode 1 or 2 only those of this
// installation's GUID.
QList<CompanyEntry> loginCompanies();

// Active users with an active access row in the company, as the server returns them.
QList<UserEntry> companyUsers(const QString &codcia);

// The stored picture bytes; nothing when the row is missing, the column is
// NULL or empty, or the read failed.
std::optional<QByteArray> companyPicture(const QString &codcia);
std::optional<QByteArray> userPicture(const QString &userid);

// The entry to select: the one whose id equals lastUser, else the first.
// -1 for an empty list.
int preselectedUser(const QList<UserEntry> &users, const QString &lastUser);

// "<product> -  Version <AppVer>", the form's version line.
QString versionLine(const QString &productName, const QString &appVer);

// The version line from the character at position (product length + 3),
// counted from 1, to its end.
QString versionWithoutProduct(const QString &line, const QString &productName);
