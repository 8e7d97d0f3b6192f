#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantList>

class QSqlError;

// Writes one usrlog row for an action of this workstation. A row the
// database rejects is dropped (and logged); the caller goes on, or looks at
// the result where a lost row must change what happens next. error, when
// given, receives the server's error.
bool writeAudit(const QString &detqry, QSqlError *error = nullptr);

// The same with a given time; for callers that stamp rows themselves and for tests.
bool writeAudit(const QString &detqry, const QDateTime &when, QSqlError *error = nullptr);

// Keeps a row stamped now, to be written by flushKeptAudit or, ahead of its
// own row, by the next writeAudit: where a form waits on the write, the row
// can go once the form is up. Writers that insert usrlog rows themselves
// call flushKeptAudit first.
void writeAuditLater(const QString &detqry);
void flushKeptAudit();

// For writers that keep their rows and send several in one statement: the
// insert of rows usrlog rows, and the values one row binds to it (in order).
QString auditInsertSql(int rows);
QVariantList auditValues(const QString &detqry, const QDateTime &when);
