#include "services/edoc/keptdocuments.h"

#include "core/session.h"
#include "platform/settingsstore.h"

namespace {

// Bounded: codes come from the database, a broken store must not grow for ever.
constexpr qsizetype kMostKept = 1000;

} // namespace

KeptDocuments::KeptDocuments(Kind kind, const QString &gdb)
    : m_key((kind == Accepted ? QStringLiteral("EdocAccepted/") : QStringLiteral("EdocInFlight/"))
            + SysInfo.install.dbName + u'.' + gdb)
{
    reload();
}

// Read again before each change: workstations of one user on one computer
// share the store.
void KeptDocuments::reload()
{
    const auto settings = platform::userSettings(QStringLiteral("Talmeno"));
    m_codes = settings->value(m_key).toStringList().mid(0, kMostKept);
}

bool KeptDocuments::add(const QString &entry)
{
    reload();
    if (m_codes.contains(entry))
        return true;
    if (m_codes.size() >= kMostKept)
        return false;
    m_codes.append(entry);
    return save();
}

void KeptDocuments::remove(const QString &entry)
{
    reload();
    if (m_codes.removeAll(entry) > 0)
        save();
}

bool KeptDocuments::save() const
{
    const auto settings = platform::userSettings(QStringLiteral("Talmeno"));
    if (m_codes.isEmpty())
        settings->remove(m_key);
    else
        settings->setValue(m_key, m_codes);
    settings->sync();
    return settings->status() == QSettings::NoError;
}
