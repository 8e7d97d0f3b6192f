#pragma once

#include <QtGlobal>

namespace platform {

// Whether a process of this machine still runs, and since when.
struct ProcessStart
{
    enum State {
        Gone, // no process has that id (or only its exit status is left)
        Running,
        Unknown, // the system does not say
    };
    State state = Unknown;
    // When it started, in ms since the epoch, as the system recorded it: the
    // same value each time it is asked (on Linux to about 10 ms, as long as
    // the clock is not set back or forth meanwhile).
    qint64 startMs = 0;
};

ProcessStart processStart(qint64 pid);

} // namespace platform
