/*
 * Reads the installation INI file into a flat map keyed by lower-cased "section/key", so look-ups
 * ignore case. read checks that the path is a non-empty, text-only regular file and drops a UTF-8
 * byte-order mark. It decodes the text as UTF-8, or else as Latin-1, and hands it to parse. parse
 * fills the values, the section names and the list of values that seem to carry a trailing
 * comment. The typed getters seconds and number build on contains and value.
 */
#include "base/installfile.h"

#include "base/baselog.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// A comment after the value, or in place of it ("PublicKey=   ; ..."): a
// semicolon that starts the value or follows a blank. Plain code rather than
// a pattern: compiling one at every start would keep the pattern compiler's
// pages and its code buffer in the program for good.
bool holdsComment(const QString &value)
{
    // Visits each semicolon in turn: "a;b" is a plain value, while "3 ; note" or ";note" counts as
    // commented.
    for (qsizetype i = value.indexOf(u';'); i >= 0; i = value.indexOf(u';', i + 1)) {
        if (i == 0 || value.at(i - 1).isSpace())
            return true;
    }
    return false;
}

QString keyOf(const QString &section, const QString &key)
{
    // Example: [Database] Host and [database] HOST both map to "database/host".
    return section.toLower() + QLatin1Char('/') + key.toLower();
}

// Text files hold no control characters but line ends, tabs and page breaks.
bool looksBinary(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab, line feed, carriage return, form feed and vertical tab pass. Any other byte below
        // 0x20, and DEL, marks the file binary. Bytes from 0x80 up pass, so both UTF-8 and Latin-1
        // text qualify.
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f'
             && byte != '\v')
            || byte == 0x7F)
            return true;
    }
    return false;
}
} // namespace

bool InstallFile::read(const QString &path, QString *error)
{
    // Cleared before any check, so a read that fails before parsing leaves everything empty.
    m_values.clear();
    m_sections.clear();
    m_commented.clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("the installation file %1 does not exist").arg(path);
        return false;
    }
    // Opening a named pipe or a device could wait for ever, or read without end.
    if (!info.isFile()) {
        *error =
            QStringLiteral("%1 is not an installation file: it is not a regular file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the installation file %1 cannot be read: %2")
                     .arg(path, file.errorString());
        return false;
    }
    // The error state after readAll tells a failed read apart from a short file.
    QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError) {
        *error = QStringLiteral("the installation file %1 cannot be read: %2")
                     .arg(path, file.errorString());
        return false;
    }
    // A file of only blanks and line ends counts as empty too.
    if (bytes.trimmed().isEmpty()) {
        *error = QStringLiteral("%1 is not an installation file: it is empty").arg(path);
        return false;
    }
    if (looksBinary(bytes)) {
        *error = QStringLiteral("%1 is not an installation file: it holds binary data").arg(path);
        return false;
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) // the byte-order mark some editors write
        bytes.remove(0, 3);
    // Stateless: the file is decoded in one call, with nothing kept for a following chunk.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError()) {
        // Windows editors save in their code page: read it as Latin-1 rather
        // than turn every accented letter into a replacement character.
        qCWarning(lcBase).noquote() << path << "is not UTF-8; read as Latin-1";
        // Latin-1 maps every byte to a character, so this fallback cannot fail.
        text = QString::fromLatin1(bytes);
    }
    return parse(path, text, error);
}

bool InstallFile::parse(const QString &path, const QString &text, QString *error)
{
    QString section;
    int lineNumber = 0;
    // Split on line feeds only; trimmed() then removes the carriage return of Windows line ends.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        ++lineNumber;
        const QString line = raw.trimmed();
        // Only a leading ";" or "#" makes a comment line; a ";" later in a line stays in the
        // value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Example: "[Mail" stops the whole read with its line number.
            if (!line.endsWith(QLatin1Char(']'))) {
                *error = QStringLiteral("%1, line %2: a section header must end with ]")
                             .arg(path)
                             .arg(lineNumber);
                return false;
            }
            // "[ Mail ]" gives section "Mail". Keys before any header fall under the empty section
            // and are looked up as "/key".
            section = line.mid(1, line.size() - 2).trimmed();
            m_sections.insert(section.toLower());
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq of 0 is "=value" with no key, and -1 is a line without "=". Both stop the read.
        if (eq <= 0) {
            *error = QStringLiteral("%1, line %2: expected key=value").arg(path).arg(lineNumber);
            return false;
        }
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // The quotes are stripped and the text inside is kept as it is, so a quoted "a ; b" is not
        // flagged. A lone " is kept, since size must be at least 2.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        else if (holdsComment(value))
            m_commented.append({lineNumber, section, key});
        // A repeated key overwrites the earlier one, so the last line wins.
        m_values.insert(keyOf(section, key), value);
    }
    // A file holding only headers and comments is refused.
    if (m_values.isEmpty()) {
        *error =
            QStringLiteral("%1 is not an installation file: it holds no key=value line").arg(path);
        return false;
    }
    return true;
}

bool InstallFile::containsSection(const QString &section) const
{
    return m_sections.contains(section.toLower());
}

bool InstallFile::contains(const QString &section, const QString &key) const
{
    return m_values.contains(keyOf(section, key));
}

QString InstallFile::value(const QString &section, const QString &key, const QString &fallback) const
{
    // A missing key gives fallback. A key that is present with an empty value gives the empty
    // string, not fallback.
    return m_values.value(keyOf(section, key), fallback);
}

std::optional<int> InstallFile::seconds(const QString &section, const QString &key, int fallback,
                                        QString *error) const
{
    // Example: "0" and "2147484" fail, and "30" gives 30.
    return number(section, key, fallback, 1, kMaxTimeoutSeconds, QStringLiteral("seconds"), error);
}

std::optional<int> InstallFile::number(const QString &section, const QString &key, int fallback,
                                       int min, int max, const QString &unit,
                                       QString *error) const
{
    // A missing key returns fallback unchecked, even if it lies outside min to max.
    if (!contains(section, key))
        return fallback;
    const QString text = value(section, key);
    bool ok = false;
    // Parsed as 64-bit, so a very large value fails the range test instead of wrapping. A key that
    // is present but empty, or "5s", is an error rather than the fallback.
    const qlonglong number = text.toLongLong(&ok);
    if (ok && number >= min && number <= max)
        return int(number);
    *error = QStringLiteral("[%1] %2 must be a number of %3 from %4 to %5, not \"%6\"")
                 .arg(section, key, unit)
                 .arg(min)
                 .arg(max)
                 .arg(text);
    return std::nullopt;
}
