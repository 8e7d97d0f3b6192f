#pragma once

#include <QString>

#include <optional>

// How the notification mail reaches its server ([Mail] Security).
enum class MailSecurity {
    None, // plain SMTP as ever: HELO, no login
    StartTls, // EHLO, STARTTLS, then everything over TLS
    Tls, // TLS from the first byte (the port 465 kind)
};

// "none", "starttls" or "tls" in any case, blanks around ignored; an empty
// value is none. Nothing for any other text.
std::optional<MailSecurity> parseMailSecurity(const QString &text);
