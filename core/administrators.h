#pragma once

#include <QSqlError>
#include <QString>
#include <QStringList>

#include <optional>

// The administrators told through sysmsg when every patch row was applied,
// when an update is refused and when a document was left in its sending:
// users with admin = 1 whose id, read as a
// number, is above 1000. The suite numbers the users it tells "01001" and
// on; "01000" and below are kept out, and so is an id that is no number
// ("ADMIN" reads as 0). Ids are five characters, so "01001" and "1001" are
// the same number. nullopt, with error, when the users cannot be read.
std::optional<QStringList> administratorIds(const QString &connection, QSqlError *error);
