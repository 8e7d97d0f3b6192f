/*
 * Builds the notification mail as bytes. Header values pass through oneLine and encodeHeaderText,
 * and the body is built in UTF-8 with CRLF line ends. The body is checked for over-long lines,
 * turned into quoted-printable when one is found, then dot-stuffed. mailHeaderBlock must be told
 * which encoding the body took, so the body is built first and its flag is passed on.
 */
#include "services/mail/mailtext.h"

#include <QByteArrayList>
#include <QStringList>

#include <algorithm>

namespace {

const QByteArray kCrlf = QByteArrayLiteral("\r\n");

// The longest line SMTP carries, without its CRLF.
constexpr qsizetype kSmtpLineOctets = 998;
// The longest line of quoted-printable text, its soft break "=" included.
constexpr qsizetype kQuotedPrintableLine = 76;

// Base64 text of an encoded-word: 45 bytes make 60 characters, which keeps
// "=?UTF-8?B?...?=" within 75.
constexpr int kEncodedWordBytes = 45;

// A word that cannot stand bare: beyond ASCII, or holding one of specials.
bool needsEncoding(const QString &word, QLatin1StringView specials)
{
    for (const QChar c : word) {
        if (c.unicode() > 0x7f || specials.contains(c))
            return true;
    }
    return false;
}

QByteArray encodedWords(const QString &text)
{
    // flush closes the current chunk as one encoded-word and separates words with a blank.
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += ' ';
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Whole characters only: a word must decode on its own.
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype length = 1;
        // A surrogate pair is taken whole so that its four UTF-8 bytes stay in one word; a lone
        // high surrogate at the end is taken alone.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            length = 2;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        // Example: with 2-byte "é" characters, the chunk holds 44 bytes after 22 of them, and the
        // 23rd would make 46, so a new word begins; 44 bytes make 60 Base64 characters.
        if (chunk.size() + bytes.size() > kEncodedWordBytes)
            flush();
        chunk += bytes;
        i += length - 1;
    }
    flush();
    return out;
}

// CR LF, CR and LF all become CRLF.
QByteArray crlfLines(const QString &text)
{
    QString normal = text;
    // Converting CRLF first keeps "\r\n" as one line end rather than two.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(u'\r', u'\n');
    return normal.toUtf8().replace('\n', kCrlf);
}

} // namespace

bool isMailableAddress(const QString &address)
{
    if (address.isEmpty())
        return false;
    for (const QChar c : address) {
        // isSpace also catches tab and Unicode blanks; control characters and DEL are refused.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace() || c == u'<' || c == u'>')
            return false;
    }
    return true;
}

QString oneLine(const QString &value)
{
    QString line = value;
    // Line ends become blanks rather than vanishing, so the words on either side stay apart.
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    return line;
}

QByteArray encodeHeaderText(const QString &text, QLatin1StringView specials)
{
    // Consecutive blanks give empty words, and an empty word never needs encoding.
    const QStringList words = text.split(u' ');
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (needsEncoding(words.at(i), specials)) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // No word needs encoding, so every character is ASCII and the Latin-1 conversion is exact.
    if (first < 0)
        return text.toLatin1();
    QByteArrayList parts;
    if (first > 0)
        parts << words.mid(0, first).join(u' ').toLatin1();
    // Example: "Juan Pérez López" encodes the span "Pérez López" as one run, so the result starts
    // with "Juan =?UTF-8?B?".
    parts << encodedWords(words.mid(first, last - first + 1).join(u' '));
    if (last + 1 < words.size())
        parts << words.mid(last + 1).join(u' ').toLatin1();
    return parts.join(' ');
}

QByteArray mailHeaderBlock(const MailSettings &settings, const QString &address,
                           const QString &sender, const QString &date, bool quotedPrintable)
{
    const QByteArray mailbox = oneLine(settings.senderMailbox).toUtf8();
    QByteArray block;
    // The sender stands inside a comment in parentheses, so only the comment specials force
    // encoding.
    block += "from: Talmeno Main System (" + encodeHeaderText(oneLine(sender), kCommentSpecials)
        + ") <" + mailbox + ">" + kCrlf;
    block += "date: " + oneLine(date).toUtf8() + kCrlf;
    block += "X-Mailer: Talmeno System " + kCrlf;
    // The user's name is part of a display-name phrase; a "." makes a name like "J. Pérez"
    // encoded. The address goes in as it is, and SendNotificationMail checks it with
    // isMailableAddress before this point.
    block += "to: "
        + encodeHeaderText(QStringLiteral("Usuario TALMENO ") + oneLine(settings.usrnom),
                           kPhraseSpecials)
        + " <" + address.toUtf8() + ">" + kCrlf;
    block += "subject: Mensaje del Sistema" + kCrlf;
    block += "MIME-Version: 1.0" + kCrlf;
    block += "Content-Type: text/plain; charset=UTF-8" + kCrlf;
    block += QByteArray("Content-Transfer-Encoding: ")
        + (quotedPrintable ? "quoted-printable" : "8bit") + kCrlf;
    block += kCrlf;
    return block;
}

QByteArray mailBody(const MailSettings &settings, const QString &sender, const QString &text,
                    const QString &sent, bool *quotedPrintable)
{
    QByteArray body;
    body += "Estimado " + oneLine(settings.usrnom).toUtf8() + ":" + kCrlf + kCrlf;
    body += crlfLines(text) + kCrlf + kCrlf + kCrlf;
    body += "Enviado el " + oneLine(sent).toUtf8() + " por: " + oneLine(sender).toUtf8() + kCrlf
        + kCrlf;
    // The literal holds "á", so it is converted through QString to get its UTF-8 bytes.
    body += QStringLiteral("Este es un mensaje automático, por favor no lo responda. ").toUtf8()
        + kCrlf;
    body += "Sistema de procesamiento automatico - TALMENO v7 " + kCrlf + kCrlf;
    body += oneLine(settings.signature).toUtf8() + kCrlf;
    body += kCrlf;
    // Splitting on LF leaves each CR on its line, hence the extra octet: a line of 999 octets plus
    // its CR is 1000, more than 999, so it is too long.
    const QList<QByteArray> lines = body.split('\n');
    const bool tooLong = std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
        return line.size() > kSmtpLineOctets + 1; // its CR counts here
    });
    if (quotedPrintable)
        *quotedPrintable = tooLong;
    // Dot-stuffing comes after quoted-printable, because "." stays plain there and can still begin
    // a line.
    return dotStuffed(tooLong ? quotedPrintableLines(body) : body);
}

QByteArray quotedPrintableLines(const QByteArray &text)
{
    QByteArray out;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines.at(n);
        // The CR is stripped and then put back as part of the CRLF joining the lines, so a text
        // ending in CRLF ends the same.
        if (line.endsWith('\r'))
            line.chop(1);
        if (n > 0)
            out += kCrlf;
        qsizetype column = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line.at(i));
            const bool blank = c == ' ' || c == '\t';
            // A blank at a line's end would be lost on the way; "=" is the escape.
            const bool plain = (c >= 33 && c <= 126 && c != '=') || (blank && i + 1 < line.size());
            const QByteArray piece = plain
                ? QByteArray(1, char(c))
                : "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
            // The limit of 75 leaves room for the soft "=": at column 74 a 3-character piece would
            // reach 77, so the break comes first.
            if (column + piece.size() > kQuotedPrintableLine - 1) {
                out += "=" + kCrlf;
                column = 0;
            }
            out += piece;
            column += piece.size();
        }
    }
    return out;
}

QByteArray dotStuffed(const QByteArray &text)
{
    QByteArray out = text;
    // This catches dots after each line end; a dot at the very start is handled next.
    out.replace("\r\n.", "\r\n..");
    if (out.startsWith('.'))
        out.prepend('.');
    return out;
}
