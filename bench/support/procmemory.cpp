/*
 * Reads a process's memory from /proc: VmRSS from the status file, then a walk over smaps that
 * adds each Rss, Private_Clean and Private_Dirty line to the mapping whose header came before it.
 * Mappings of one file share an entry keyed by base name; the totals stay -1 when smaps cannot be
 * opened.
 */
#include "bench/support/procmemory.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace bench {

namespace {

// The second blank-separated word of a /proc line, the value in kB; 0 when there is none.
long kbField(const QByteArray &line)
{
    // "Rss:                 123 kB"
    const QList<QByteArray> parts = line.simplified().split(' ');
    return parts.size() >= 2 ? parts[1].toLong() : 0;
}

} // namespace

MemoryUse readMemory(pid_t pid)
{
    MemoryUse use;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                use.rssKb = kbField(line);
        }
    }
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return use;
    // A mapping's header: "start-end perms offset dev inode [path]".
    static const QRegularExpression header(
        QStringLiteral("^[0-9a-f]+-[0-9a-f]+ \\S+ \\S+ \\S+ \\S+\\s*(.*)$"));
    // Keyed by name, so a file's several mappings, e.g. its code and data, add up in one entry;
    // current points into the map, and std::map keeps that pointer valid as entries are added.
    std::map<QString, MappedUse> byName;
    MappedUse *current = nullptr;
    // Set to 0 only here, so -1 in the result means smaps could not be read.
    use.privateKb = 0;
    use.dirtyKb = 0;
    for (const QByteArray &raw : smaps.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QRegularExpressionMatch m = header.match(line);
        if (m.hasMatch()) {
            QString name = m.captured(1).trimmed();
            if (name.isEmpty())
                name = QStringLiteral("[anon]");
            else if (name.startsWith(u'/'))
                name = QFileInfo(name).fileName();
            current = &byName[name];
            current->name = name;
        } else if (current && raw.startsWith("Rss:")) {
            current->rssKb += kbField(raw);
        } else if (current
                   && (raw.startsWith("Private_Clean:") || raw.startsWith("Private_Dirty:"))) {
            const long kb = kbField(raw);
            current->privateKb += kb;
            use.privateKb += kb;
            if (raw.startsWith("Private_Dirty:")) {
                current->dirtyKb += kb;
                use.dirtyKb += kb;
            }
        }
    }
    for (auto &[name, mapped] : byName) {
        // Mappings with no resident pages are left out.
        if (mapped.rssKb > 0)
            use.mappings.push_back(mapped);
    }
    std::sort(use.mappings.begin(), use.mappings.end(),
              [](const MappedUse &a, const MappedUse &b) { return a.rssKb > b.rssKb; });
    return use;
}

} // namespace bench
