#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// The patch step again, in the session, after a start that skipped it
// because another workstation held the patch claim: once the claim is free
// (released, expired, or its holder on this host has ended) the step runs as
// at a start, with its progress form and its notices. While the claim is
// held each check only reads its row. It stops once the step has run.
class PatchStepRetry : public QObject
{
    Q_OBJECT
public:
    // The step: upddb's form, true unless it failed; skipped says that the
    // claim was taken again by someone else first.
    using Step = std::function<bool(QString *description, bool *skipped)>;

    explicit PatchStepRetry(QObject *parent = nullptr, int intervalMs = defaultIntervalMs(),
                            Step step = {});

    // A sixth of the patch claim's time.
    static int defaultIntervalMs();

signals:
    // The step ran: ok false when it failed (recorded as at a start).
    void finished(bool ok);

private:
    void check();

    Step m_step;
    QTimer m_timer;
    bool m_running = false;
};
