#pragma once

#include "services/mail/mailsettings.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

// The texts of the notification mail, built so that nothing taken from the
// database can end a line of the dialogue or add a header.

// True when the address can stand between "<" and ">" in a command and a
// header as it is: not empty, no line end, control character, blank, "<" or ">".
bool isMailableAddress(const QString &address);

// A value for one header line or one body line: CR and LF become blanks.
QString oneLine(const QString &value);

// Characters that would change the meaning of a display name ("a: b@c" reads
// as a group) or end a comment early.
inline constexpr QLatin1StringView kPhraseSpecials {"()<>[]:;@\\,.\""};
inline constexpr QLatin1StringView kCommentSpecials {"()\\"};

// Header text whose words beyond ASCII or holding one of specials are RFC
// 2047 encoded-words (UTF-8); the span from the first to the last such word
// is encoded as a whole, so the blanks between its words survive decoding.
QByteArray encodeHeaderText(const QString &text, QLatin1StringView specials);

// The header block, ending with the empty line; quotedPrintable names the
// body's transfer encoding (see mailBody).
QByteArray mailHeaderBlock(const MailSettings &settings, const QString &address,
                           const QString &sender, const QString &date,
                           bool quotedPrintable = false);

// The body in UTF-8 with CRLF line ends, dot-stuffed, ready to send. A line
// longer than SMTP carries (998 octets) makes the whole body quoted-printable,
// and *quotedPrintable tells so.
QByteArray mailBody(const MailSettings &settings, const QString &sender, const QString &text,
                    const QString &sent, bool *quotedPrintable = nullptr);

// Quoted-printable of a text with CRLF line ends: the line ends stay, and
// soft line breaks keep every line within 76 characters.
QByteArray quotedPrintableLines(const QByteArray &text);

// Every line that begins with "." gets one more in front of it.
QByteArray dotStuffed(const QByteArray &text);
