#include "services/edoc/acceptedstore.h"

#include "core/session.h"
#include "platform/settingsstore.h"

namespace {

// Bounded: codes come from the database, a broken store must not grow for ever.
constexpr qsizetype kMostKept = 1000;

} // namespace

AcceptedDocuments::AcceptedDocuments(const QString &gdb)
    : m_key(QStringLiteral("EdocAccepted/") + SysInfo.install.dbName + u'.' + gdb)
{
    reload();
}

// Read again before each change: workstations of one user on one computer
// share the store.
void AcceptedDocuments::reload()
{
    const auto settings = platform::userSettings(QStringLiteral("Talmeno"));
    m_codes = settings->value(m_key).toStringList().mid(0, kMostKept);
}

void AcceptedDocuments::add(const QString &codacc)
{
    reload();
    if (m_codes.contains(codacc) || m_codes.size() >= kMostKept)
        return;
    m_codes.append(codacc);
    save();
}

void AcceptedDocuments::remove(const QString &codacc)
{
    reload();
    if (m_codes.removeAll(codacc) > 0)
        save();
}

void AcceptedDocuments::save() const
{
    const auto settings = platform::userSettings(QStringLiteral("Talmeno"));
    if (m_codes.isEmpty())
        settings->remove(m_key);
    else
        settings->setValue(m_key, m_codes);
    settings->sync();
}
