#pragma once

// Another workstation's session beside a run of this process, for forcing
// an order between the two: on a thread and a connection of its own, it
// runs `before`, waits until a statement of another session matching
// `waitFor` (a LIKE pattern) waits on a lock (a named one or a row's), then
// runs `then`.
#include "tests/support/testdb.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace patchtest {

struct OtherSession
{
    QStringList before; // e.g. take the lock the run will wait on
    QString waitFor; // the run's statement, as the process list shows it
    QStringList then; // what the other workstation does meanwhile
};

// Runs run() here while other acts beside it. False, with why, when one of
// other's statements failed or the awaited statement never waited; its
// connection ends when it is done, releasing what it still held.
bool besideOtherSession(const TestDatabase &db, const OtherSession &other,
                        const std::function<void()> &run, QString *why);

} // namespace patchtest
