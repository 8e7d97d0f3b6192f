#include "base/installfile.h"

#include <QFile>

namespace {
QString keyOf(const QString &section, const QString &key)
{
    return section.toLower() + QLatin1Char('/') + key.toLower();
}
} // namespace

bool InstallFile::read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists()) {
        *error = QStringLiteral("the installation file %1 does not exist").arg(path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("the installation file %1 cannot be read: %2")
                     .arg(path, file.errorString());
        return false;
    }
    m_values.clear();
    QString section;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                *error = QStringLiteral("%1, line %2: a section header must end with ]")
                             .arg(path)
                             .arg(lineNumber);
                return false;
            }
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            *error = QStringLiteral("%1, line %2: expected key=value").arg(path).arg(lineNumber);
            return false;
        }
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        m_values.insert(keyOf(section, line.left(eq).trimmed()), value);
    }
    if (file.error() != QFile::NoError) {
        *error = QStringLiteral("the installation file %1 cannot be read: %2")
                     .arg(path, file.errorString());
        return false;
    }
    return true;
}

bool InstallFile::contains(const QString &section, const QString &key) const
{
    return m_values.contains(keyOf(section, key));
}

QString InstallFile::value(const QString &section, const QString &key, const QString &fallback) const
{
    return m_values.value(keyOf(section, key), fallback);
}
