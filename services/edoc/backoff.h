#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Documents that the service refused, or that could not be sent, wait before
// this workstation offers them again, so that a few documents that always fail
// cannot hold back every older one. The wait doubles from one minute with every
// failure in a row, up to one hour; a success forgets the document. Kept in
// memory only: a restart offers everything again.
class EdocBackoff
{
public:
    static constexpr qint64 kFirstWaitMs = 60 * 1000;
    static constexpr qint64 kLongestWaitMs = 60 * 60 * 1000;

    // now: milliseconds of a monotonic clock.
    void failed(const QString &codacc, qint64 now);
    void succeeded(const QString &codacc);

    // The documents still waiting at now.
    QStringList waiting(qint64 now) const;
    // How long codacc waits after its latest failure; 0 when it does not wait.
    qint64 waitOf(const QString &codacc) const;

private:
    struct Entry
    {
        qint64 wait = 0;
        qint64 until = 0;
    };
    QHash<QString, Entry> m_entries;
};
