#pragma once

#include <QDateTime>
#include <QString>

// Writes one usrlog row for an action of this workstation. A row the
// database rejects is dropped (and logged); the caller goes on, or looks at
// the result where a lost row must change what happens next.
bool writeAudit(const QString &detqry);

// The same with a given time; for callers that stamp rows themselves and for tests.
bool writeAudit(const QString &detqry, const QDateTime &when);
