/*
 * Turns SQL text into numbered patch records. A Splitter walks the bytes once and tracks the line
 * number. It copies statement text into m_current and flushes it into statements at each ";" or at
 * the end. Quoted strings, backtick names and comments are each consumed by their own method,
 * which moves m_at past them, and runs of blanks collapse to one space. buildPatchFile then checks
 * the statement count, the 'D' placeholder and each record's size, and joins the records with
 * CRLF.
 */
#include "publish/patchsql.h"

#include "update/patchrecords.h"

#include <QStringDecoder>

namespace {

// A patch file numbers its records with two digits.
constexpr int kMaxRecords = 99;
// A record after the first counts the line break before it.
constexpr int kLineBreak = 2;

// Decodes the whole buffer once with a stateless decoder; hasError then reports any invalid UTF-8
// sequence, which chooses the _latin1 form of the hex literal.
bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes); // decoding happens on conversion
    Q_UNUSED(decoded);
    return !utf8.hasError();
}

// Maps the byte after a backslash to the byte it stands for: "n" gives a line feed and "Z" gives
// 0x1A; any other byte, such as a quote or a backslash, stands for itself.
char unescaped(char c)
{
    switch (c) {
    case '0':
        return '\0';
    case 'b':
        return '\b';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'Z':
        return '\x1a';
    default:
        return c;
    }
}

struct Statement
{
    QByteArray text;
    int line = 0; // where it begins in the SQL file
};

class Splitter
{
public:
    explicit Splitter(const QByteArray &sql)
        : m_sql(sql)
    {
    }

    // False with m_error set when the file cannot be represented.
    bool split()
    {
        while (m_at < m_sql.size()) {
            const char c = m_sql[m_at];
            // Counted before dispatch. The string and comment methods count the breaks they
            // consume themselves, and lineComment stops before its newline so that newline is
            // counted here.
            if (c == '\n')
                ++m_line;
            if (c == '\'' || c == '"') {
                if (!literal(c))
                    return false;
            } else if (c == '`') {
                if (!identifier())
                    return false;
            } else if (c == '#' || (c == '-' && peek(1) == '-' && isBlankOrEnd(peek(2)))) {
                // A "--" starts a comment only when a blank or the end follows, so "5--1" stays as
                // text.
                lineComment();
            } else if (c == '/' && peek(1) == '*') {
                if (!blockComment())
                    return false;
            } else if (c == ';') {
                endStatement();
                ++m_at;
            } else if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
                blank();
                ++m_at;
            } else if (c == '\0') {
                return fail(QStringLiteral("a zero byte outside a string"));
            } else {
                start();
                m_current.text += c;
                ++m_at;
            }
        }
        endStatement();
        return true;
    }

    QList<Statement> statements;
    QString error;

private:
    // Past the end it gives '\0', which isBlankOrEnd takes as the end of the text.
    char peek(int ahead) const { return m_at + ahead < m_sql.size() ? m_sql[m_at + ahead] : '\0'; }
    static bool isBlankOrEnd(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
    }

    bool fail(const QString &why)
    {
        // Numbered as the statement being built, the count of finished ones plus one; its line is
        // where it began, or the current line when no text is held yet.
        error = QStringLiteral("statement %1 (line %2): %3")
                    .arg(statements.size() + 1)
                    .arg(m_current.text.isEmpty() ? m_line : m_current.line)
                    .arg(why);
        return false;
    }

    void start()
    {
        // Only the first byte of a statement sets its line, so a statement over several lines
        // reports where it starts.
        if (m_current.text.isEmpty())
            m_current.line = m_line;
    }

    void blank()
    {
        // There is no leading blank and never two in a row: "SELECT\r\n  1" becomes "SELECT 1".
        if (!m_current.text.isEmpty() && !m_current.text.endsWith(' '))
            m_current.text += ' ';
    }

    void endStatement()
    {
        // Trimmed so a trailing blank does not reach the record; an empty result, as from ";;" or
        // a file of only comments, adds no statement.
        QByteArray text = m_current.text.trimmed();
        if (!text.isEmpty())
            statements.append({text, m_current.line});
        m_current = {};
    }

    // A quoted string: kept as written unless it holds what the record
    // reader would cut or drop.
    bool literal(char quote)
    {
        start();
        // On an unclosed string m_line goes back here, so the error names the line that opened it.
        const int startLine = m_line;
        QByteArray raw(1, quote);
        QByteArray value;
        qsizetype at = m_at + 1;
        for (;;) {
            if (at >= m_sql.size()) {
                m_line = startLine;
                return fail(QStringLiteral("a string opened with %1 is never closed")
                                .arg(QLatin1Char(quote)));
            }
            const char c = m_sql[at];
            if (c == '\n')
                ++m_line;
            // The escaped byte is copied to raw as written and unescaped into value; a backslash
            // as the very last byte of the file is kept as an ordinary character.
            if (c == '\\' && at + 1 < m_sql.size()) {
                const char next = m_sql[at + 1];
                raw += c;
                raw += next;
                if (next == '%' || next == '_')
                    value += c; // kept for LIKE patterns
                value += unescaped(next);
                if (next == '\n')
                    ++m_line;
                at += 2;
                continue;
            }
            if (c == quote) {
                // A doubled quote is one quote in the value: 'it''s' gives it's.
                if (at + 1 < m_sql.size() && m_sql[at + 1] == quote) {
                    raw += c;
                    raw += c;
                    value += c;
                    at += 2;
                    continue;
                }
                raw += c;
                ++at;
                break;
            }
            raw += c;
            value += c;
            ++at;
        }
        m_at = at;
        // Kept as written only when the record reader would see it unchanged; otherwise the
        // decoded value goes out as hex, so 'a;b' becomes _utf8mb4 X'613B62'.
        if (!raw.contains(';') && !raw.contains('\r') && !raw.contains('\n')
            && !raw.contains('\0')) {
            m_current.text += raw;
            return true;
        }
        m_current.text +=
            (isUtf8(value) ? QByteArrayLiteral("_utf8mb4 X'") : QByteArrayLiteral("_latin1 X'"))
            + value.toHex().toUpper() + '\'';
        return true;
    }

    bool identifier()
    {
        start();
        // The first closing backtick ends the name; a line break inside it is refused, so m_line
        // needs no update here.
        const qsizetype end = m_sql.indexOf('`', m_at + 1);
        if (end < 0)
            return fail(QStringLiteral("a name opened with ` is never closed"));
        const QByteArray name = m_sql.mid(m_at, end - m_at + 1);
        if (name.contains(';') || name.contains('\r') || name.contains('\n'))
            return fail(QStringLiteral("a name in ` ` holds a \";\" or a line break, which a "
                                       "patch record cannot carry"));
        m_current.text += name;
        m_at = end + 1;
        return true;
    }

    void lineComment()
    {
        while (m_at < m_sql.size() && m_sql[m_at] != '\n')
            ++m_at;
    }

    // Kept: "/*! ... */" runs on the server. It may not hold a ";".
    bool blockComment()
    {
        const qsizetype end = m_sql.indexOf("*/", m_at + 2);
        if (end < 0)
            return fail(QStringLiteral("a comment opened with /* is never closed"));
        QByteArray comment = m_sql.mid(m_at, end + 2 - m_at);
        // Line breaks inside the comment are counted before any refusal, so later line numbers
        // stay right.
        m_line += int(comment.count('\n'));
        m_at = end + 2;
        if (comment.contains(';'))
            return fail(
                QStringLiteral("a /* */ comment holds a \";\", which would cut the record"));
        start();
        // Line breaks become blanks so the record stays on one line.
        comment.replace('\r', ' ').replace('\n', ' ');
        m_current.text += comment;
        return true;
    }

    // A reference: the Splitter must not outlive the buffer given to its constructor.
    const QByteArray &m_sql;
    qsizetype m_at = 0;
    int m_line = 1;
    // The statement being built; endStatement resets it.
    Statement m_current;
};

} // namespace

PatchBuild buildPatchFile(const QByteArray &sql, char mode)
{
    PatchBuild build;
    Splitter splitter(sql);
    if (!splitter.split()) {
        build.error = splitter.error;
        return build;
    }
    if (splitter.statements.isEmpty()) {
        build.error = QStringLiteral("it holds no statement");
        return build;
    }
    if (splitter.statements.size() > kMaxRecords) {
        build.error = QStringLiteral("it holds %1 statements; a patch file holds at most %2")
                          .arg(splitter.statements.size())
                          .arg(kMaxRecords);
        return build;
    }
    QByteArray file;
    int number = 0;
    for (const Statement &statement : std::as_const(splitter.statements)) {
        ++number;
        if (mode == 'D') {
            // The workstation replaces the first "%" and the character after it.
            const qsizetype at = statement.text.indexOf('%');
            // The first "%" anywhere in the text counts, even one inside a literal kept as
            // written. A literal turned into hex shows no "%", and a "%" as the last byte has no
            // character after it.
            if (at < 0 || at + 1 >= statement.text.size()) {
                build.error = QStringLiteral("statement %1 (line %2) has no company placeholder "
                                             "(a %, as in gdb%c, the first of the statement, "
                                             "followed by one character; a string holding a "
                                             "\";\" or a line break cannot carry it)")
                                  .arg(number)
                                  .arg(statement.line);
                return build;
            }
        }
        // Statement numbers are padded to two digits, 1 as "01"; kMaxRecords keeps them from
        // growing wider.
        const QByteArray record = QByteArray::number(number).rightJustified(2, '0') + ' ' + mode
            + ' ' + statement.text + ';';
        // Statement 3 written as "UPDATE t SET a=1" in mode M makes "03 M UPDATE t SET a=1;", 22
        // bytes, counted as 24 against kPatchRecordLimit.
        const qsizetype counted = record.size() + kLineBreak;
        if (counted > kPatchRecordLimit) {
            build.error = QStringLiteral("statement %1 (line %2) makes a record of %3 bytes, "
                                         "%4 over the %5 bytes a record may hold")
                              .arg(number)
                              .arg(statement.line)
                              .arg(counted)
                              .arg(counted - kPatchRecordLimit)
                              .arg(kPatchRecordLimit);
            return build;
        }
        // Every record, the last included, ends with CRLF.
        file += record + "\r\n";
    }
    build.file = file;
    build.records = number;
    return build;
}
