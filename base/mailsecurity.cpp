/*
 * Maps trimmed, lower-cased [Mail] Security text to MailSecurity; empty means None, and any other
 * unknown text gives nothing.
 */
#include "base/mailsecurity.h"

std::optional<MailSecurity> parseMailSecurity(const QString &text)
{
    const QString value = text.trimmed().toLower();
    if (value.isEmpty() || value == u"none")
        return MailSecurity::None;
    if (value == u"starttls")
        return MailSecurity::StartTls;
    if (value == u"tls")
        return MailSecurity::Tls;
    return std::nullopt;
}
