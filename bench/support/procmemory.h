#pragma once

// A process's memory as /proc shows it: resident (VmRSS) and private
// (Private_Clean + Private_Dirty) pages, in total and per mapped file.

#include <QString>

#include <sys/types.h>

#include <vector>

namespace bench {

struct MappedUse
{
    QString name; // file name, or [heap], [stack], [anon]...
    long rssKb = 0;
    long privateKb = 0;
    long dirtyKb = 0; // of privateKb
};

struct MemoryUse
{
    long rssKb = -1; // VmRSS of /proc/PID/status
    long privateKb = -1; // summed over /proc/PID/smaps
    // Private_Dirty alone: pages the process wrote, private whatever else runs.
    long dirtyKb = -1;
    std::vector<MappedUse> mappings; // one per file, biggest resident first
};

MemoryUse readMemory(pid_t pid);

} // namespace bench
