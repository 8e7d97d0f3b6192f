/*
 * Parses the parts of an HTTP answer's head that the SOAP client acts on: the status line, a few
 * named headers and chunk-size lines. readStatusLine resets the whole record, so it has to come
 * first for each answer. readHeader then fills fields one line at a time: it joins repeated
 * encoding headers, keeps the first challenge and refuses a second Content-Length that disagrees
 * with the first. SoapReadChunkSize stands apart and turns one chunk line into a byte count.
 */
#include "soap/soaphttphead.h"

#include <algorithm>
#include <cctype>

namespace {

bool allDigits(const QByteArray &text)
{
    // An empty text is not a number here, so an empty Content-Length or an empty status code is
    // refused rather than read as 0.
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool SoapAnswerHead::readStatusLine(const QByteArray &line)
{
    // The line must be "HTTP/1.", one more byte, a space, exactly three digits, then either its
    // end or a space. For example, "HTTP/1.1 404 Not Found" gives 404, but "HTTP/1.1 2000" fails
    // because byte 12 is '0', not a space.
    const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.") && line[8] == ' '
        && allDigits(line.mid(9, 3)) && (line.size() == 12 || line[12] == ' ');
    if (!shaped)
        return false;
    *this = {};
    status = line.mid(9, 3).toInt();
    // Byte 13 on is the reason phrase, which may be empty. It is kept to at most 200 bytes.
    reason = line.mid(13).trimmed().left(200);
    return true;
}

bool SoapAnswerHead::readHeader(const QByteArray &line, QString *why)
{
    if (line.startsWith(' ') || line.startsWith('\t'))
        return true; // the folded rest of a header; none we read is folded
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        *why = QStringLiteral("a header line of the answer has no name");
        return false;
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    const auto join = [](QByteArray *field, const QByteArray &more) {
        if (!field->isEmpty())
            *field += ',';
        *field += more.toLower();
    };
    if (name == "content-length") {
        // At most 18 digits keeps toLongLong within qint64. A repeat is accepted only if it is
        // equal, so "10" then "10" passes but "10" then "11" fails.
        const qint64 length = value.size() <= 18 && allDigits(value) ? value.toLongLong() : -1;
        if (length < 0 || (contentLength >= 0 && length != contentLength)) {
            *why = QStringLiteral("the answer's Content-Length is not one number");
            return false;
        }
        contentLength = length;
    } else if (name == "transfer-encoding") {
        join(&transferEncoding, value);
    } else if (name == "content-encoding") {
        join(&contentEncoding, value);
    } else if (name == "location") {
        location = value;
    } else if (name == "www-authenticate" && challenge.isEmpty()) {
        challenge = value;
    }
    return true;
}

bool SoapReadChunkSize(const QByteArray &line, qint64 *size)
{
    QByteArray digits = line;
    const qsizetype extension = digits.indexOf(';');
    if (extension >= 0)
        digits.truncate(extension);
    digits = digits.trimmed();
    // 15 hex digits give at most 2^60 - 1, which fits in qint64. For example, "1a;name=v" becomes
    // "1a", which is 26.
    if (digits.isEmpty() || digits.size() > 15
        || !std::all_of(digits.begin(), digits.end(),
                        [](char c) { return std::isxdigit(uchar(c)) != 0; }))
        return false;
    *size = digits.toLongLong(nullptr, 16);
    return true;
}
