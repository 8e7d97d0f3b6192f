#pragma once

#include <QString>
#include <QStringList>

// Documents kept with the workstation (its per-user settings), so that the
// program's next start knows of them too; one list per database and company.
//
// Accepted: the service accepted them but their mark (docenv 1) could not
// be written yet; neither this program nor its next start sends them again.
// InFlight: their SOAP call is under way; an entry left behind says that
// the program ended during the call, and the document stays locked.
class KeptDocuments
{
public:
    enum Kind { Accepted, InFlight };

    KeptDocuments(Kind kind, const QString &gdb);
    QStringList codes() const { return m_codes; }
    bool isEmpty() const { return m_codes.isEmpty(); }
    // False when the entry could not be written down.
    bool add(const QString &entry);
    void remove(const QString &entry);

private:
    void reload();
    bool save() const;

    QString m_key;
    QStringList m_codes;
};
