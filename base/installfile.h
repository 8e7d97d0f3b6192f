#pragma once

#include <QHash>
#include <QString>

// A plain INI reader. QSettings would turn a value holding a comma into a
// list, and the mail signature may well hold one.
class InstallFile
{
public:
    // False when the file cannot be opened or read; error says why.
    bool read(const QString &path, QString *error);

    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback = {}) const;

private:
    QHash<QString, QString> m_values; // "section/key", section and key in lower case
};
