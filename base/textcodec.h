#pragma once

#include <QString>

// The suite's encoded text form: dotted groups of three hexadecimal digits,
// one group per byte of the text's UTF-8 form.
QString EncodeText(const QString &text);

// Undoes EncodeText; the digits may be upper or lower case. Anything not
// of that form gives an empty text and *ok false.
QString DecodeText(const QString &encoded, bool *ok = nullptr);

// The form in which a typed password is compared with the stored one.
QString PasswordText(const QString &text, const QString &key);
