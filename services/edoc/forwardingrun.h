#pragma once

#include "services/edoc/backoff.h"

#include <QString>

#include <functional>

// The forwarding run of the main form's XMLEdoc timer: up to five unsent
// documents of the current company, newest first, each locked (bloqueo 1),
// sent with SendXML and unlocked again.
//
// Every workstation signed in to a company runs this timer, so a run holds a
// server-wide named lock of that company; a workstation that cannot take it
// at once leaves the tick to the one that holds it. A tick that comes while a
// run of this workstation is still under way (the run pumps the event loop)
// starts nothing, and so does one that comes while a SOAP call waits.
class EdocForwarder
{
public:
    // Milliseconds of a monotonic clock; tests pass their own.
    using Clock = std::function<qint64()>;

    explicit EdocForwarder(Clock clock = {});

    // One tick of XMLEdoc. True when a run took place (the lock was taken).
    bool tick();

    bool isRunning() const { return m_running; }
    const EdocBackoff &backoff() const { return m_backoff; }

    // The name of the server-wide lock of a company's document database.
    static QString lockName(const QString &gdb);

    static constexpr int kDocumentsPerTick = 5;

private:
    bool documentTablesExist(const QString &gdb);
    void run(const QString &gdb);

    Clock m_clock;
    EdocBackoff m_backoff;
    bool m_running = false;
    QString m_missingReported; // the database last reported as missing
};
