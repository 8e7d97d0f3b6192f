#pragma once

// The once-only scenarios that run both on one server and on the nodes of a
// cluster: workstation processes of one user or one company on the servers
// given by port, checked by what the peers received.
#include "tests/support/testdb.h"

#include <QList>
#include <QString>

#include <functional>

namespace onceonly {

// One user signed in on a workstation per port (ports may repeat: several
// workstations on one server), with pop-ups and mail wanted, and count
// messages waiting: each is shown once, mailed once and ends with estado 7.
// worker: the notify_worker program; beforeWorkers runs once the rows are in.
void messagesDeliveredOnce(const TestDatabase &db, const QList<int> &ports, int count,
                           const QString &channel, const QString &worker,
                           const std::function<void()> &beforeWorkers = {});

} // namespace onceonly
