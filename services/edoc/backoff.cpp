/*
 * Keeps one wait per failed document in a hash: failed doubles it and sets its deadline, succeeded
 * drops it, waiting lists those not yet due.
 */
#include "services/edoc/backoff.h"

#include <algorithm>

void EdocBackoff::failed(const QString &codacc, qint64 now)
{
    Entry &entry = m_entries[codacc];
    // Waits run 60 s, 120 s and so on to 1920 s, then stop at one hour.
    entry.wait = entry.wait == 0 ? kFirstWaitMs : std::min(entry.wait * 2, kLongestWaitMs);
    entry.until = now + entry.wait;
}

void EdocBackoff::succeeded(const QString &codacc)
{
    m_entries.remove(codacc);
}

QStringList EdocBackoff::waiting(qint64 now) const
{
    QStringList keys;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->until > now)
            keys << it.key();
    }
    keys.sort();
    return keys;
}

qint64 EdocBackoff::waitOf(const QString &codacc) const
{
    return m_entries.value(codacc).wait;
}
