#pragma once

#include <QDateTime>
#include <QString>

// A fresh path at which the caller may create a temporary file; the caller
// deletes it when done. The argument is kept for the suite's callers and unused.
QString TempFileName(const QString &unused = {});

// A date-time as SQL wants it between quotes. Kinds 0 and 3 are both
// "yyyy-mm-dd hh:nn:ss".
QString SqlDate(const QDateTime &when, int kind);

bool FileExists(const QString &path);
