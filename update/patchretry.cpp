/*
 * Retries the patch step on a timer after a start skipped it. Each tick runs the step once if the
 * patch claim looks free and no run is already in progress. The timer stops and finished is
 * emitted unless the step reports that it was skipped again.
 */
#include "update/patchretry.h"

#include "core/auditlog.h"
#include "core/claims.h"
#include "update/dbupdate.h"
#include "update/updatelog.h"

#include <algorithm>

PatchStepRetry::PatchStepRetry(QObject *parent, int intervalMs, Step step)
    : QObject(parent)
    , m_step(step ? std::move(step) : Step([](QString *description, bool *skipped) {
        return upddb(description, skipped);
    }))
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PatchStepRetry::check);
    m_timer.start();
    qCInfo(lcUpdate) << "the patch step is tried again once the other workstation's claim is free";
}

int PatchStepRetry::defaultIntervalMs()
{
    // A 60-second claim gives 10000 ms, and the result is never below one second.
    return std::max(1000, Claim::defaultSeconds(kPatchClaimSeconds) * 1000 / 6);
}

void PatchStepRetry::check()
{
    // The step hands control to the event loop while it fetches files.
    if (m_running || !patchClaimLooksFree())
        return;
    m_running = true;
    QString description;
    bool skipped = false;
    const bool ok = m_step(&description, &skipped);
    m_running = false;
    if (ok && skipped)
        return; // another workstation was first again
    m_timer.stop();
    if (!ok)
        writeAudit(QStringLiteral("Update DB Fin ") + description);
    emit finished(ok);
}
