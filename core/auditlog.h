#pragma once

#include <QDateTime>
#include <QString>

class QSqlError;

// Writes one usrlog row for an action of this workstation. A row the
// database rejects is dropped (and logged); the caller goes on, or looks at
// the result where a lost row must change what happens next. error, when
// given, receives the server's error.
bool writeAudit(const QString &detqry, QSqlError *error = nullptr);

// The same with a given time; for callers that stamp rows themselves and for tests.
bool writeAudit(const QString &detqry, const QDateTime &when, QSqlError *error = nullptr);
