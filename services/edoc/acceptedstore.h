#pragma once

#include <QString>
#include <QStringList>

// Documents the service accepted whose mark (docenv 1) could not be written
// yet, kept with the workstation (its per-user settings) until the mark is
// in, so that neither this program nor its next start sends them again.
// One list per database and company.
class AcceptedDocuments
{
public:
    explicit AcceptedDocuments(const QString &gdb);
    QStringList codes() const { return m_codes; }
    bool isEmpty() const { return m_codes.isEmpty(); }
    void add(const QString &codacc);
    void remove(const QString &codacc);

private:
    void reload();
    void save() const;

    QString m_key;
    QStringList m_codes;
};
