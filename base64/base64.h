#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Standard Base64 (RFC 4648, section 4 alphabet, "=" padding), never broken
// into lines.
QByteArray Base64Encode(QByteArrayView bytes);

// The bytes of a Base64 text, or nothing when the text holds a character
// outside the alphabet and "=" (a blank or a line break included), or an "="
// anywhere but as the padding of the last complete group of four. Characters
// after the last complete group are checked but not decoded.
std::optional<QByteArray> Base64Decode(QByteArrayView text);

// UTF-8 of a single-byte text whose codes are read as U+0000 to U+00FF.
QByteArray Latin1ToUtf8(QByteArrayView text);
