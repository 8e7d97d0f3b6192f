/*
 * Turns text into a reversible encoded form: each UTF-8 byte gets a position-dependent offset
 * added and is written as three upper-case hexadecimal digits, with dots between the groups.
 * DecodeText checks the layout, digits and range strictly and returns empty text with *ok false on
 * any deviation.
 */
#include "base/textcodec.h"

#include <QByteArray>
#include <QStringDecoder>

namespace {
constexpr int offsetAt(qsizetype position)
{
    // Offsets start at 0x35, rise by 17 and repeat every 64 bytes; the largest sum, 255 + 0x35 +
    // 17 * 63 = 1379, still fits three hexadecimal digits.
    return 0x35 + 17 * int(position % 64);
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    // Other tools of the suite may write the digits in lower case.
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return -1;
}
} // namespace

QString EncodeText(const QString &text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size() * 4);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Example: "A" (byte 65) at position 0 gives 65 + 0x35 = 118, written as 076.
        const int value = quint8(bytes[i]) + offsetAt(i);
        if (i)
            out += QLatin1Char('.');
        out += QLatin1Char(digits[(value >> 8) & 0xF]);
        out += QLatin1Char(digits[(value >> 4) & 0xF]);
        out += QLatin1Char(digits[value & 0xF]);
    }
    return out;
}

QString DecodeText(const QString &encoded, bool *ok)
{
    if (ok)
        *ok = false;
    if (encoded.isEmpty()) {
        if (ok)
            *ok = true;
        return {};
    }
    // n groups of three digits and n - 1 dots
    if ((encoded.size() + 1) % 4 != 0)
        return {};
    QByteArray bytes;
    bytes.reserve((encoded.size() + 1) / 4);
    for (qsizetype start = 0, i = 0; start < encoded.size(); start += 4, ++i) {
        // The last group has no dot after it; after every other group the fourth character must be
        // a dot.
        if (start + 3 < encoded.size() && encoded[start + 3] != u'.')
            return {};
        int value = 0;
        for (int d = 0; d < 3; ++d) {
            const int digit = hexDigit(encoded[start + d]);
            if (digit < 0)
                return {};
            value = value * 16 + digit;
        }
        value -= offsetAt(i);
        if (value < 0 || value > 255)
            return {};
        bytes.append(char(value));
    }
    // Stateless decoding and the hasError check reject bytes that are not valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return {};
    if (ok)
        *ok = true;
    return text;
}

QString PasswordText(const QString &text, const QString &key)
{
    Q_UNUSED(key)
    return text;
}
