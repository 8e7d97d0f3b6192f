#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <limits>
#include <optional>

// The longest time-out a timer can hold: its milliseconds must fit an int.
inline constexpr int kMaxTimeoutSeconds = std::numeric_limits<int>::max() / 1000;

// A plain INI reader. QSettings would turn a value holding a comma into a
// list, and the mail signature may well hold one.
class InstallFile
{
public:
    // A value that seems to carry a comment after it ("3   ; 1-5: ...").
    // The reader keeps everything after "=", so the comment is part of it.
    struct CommentedValue
    {
        int line = 0;
        QString section;
        QString key;
    };

    // False when the path is no regular file, cannot be read, or does not
    // hold an installation file (empty, binary, no key=value line); error says why.
    bool read(const QString &path, QString *error);

    bool containsSection(const QString &section) const;
    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback = {}) const;

    // A time-out in whole seconds: fallback when the key is missing, nothing
    // (and error naming the key) when it is not a number from 1 to kMaxTimeoutSeconds.
    std::optional<int> seconds(const QString &section, const QString &key, int fallback,
                               QString *error) const;

    // A whole number from min to max: fallback when the key is missing,
    // nothing (and error naming the key and the unit) otherwise.
    std::optional<int> number(const QString &section, const QString &key, int fallback, int min,
                              int max, const QString &unit, QString *error) const;

    // Values that end in " ; ...", in the order of the file.
    QList<CommentedValue> commentedValues() const { return m_commented; }

private:
    bool parse(const QString &path, const QString &text, QString *error);

    QHash<QString, QString> m_values; // "section/key", section and key in lower case
    QSet<QString> m_sections; // in lower case
    QList<CommentedValue> m_commented;
};
