/*
 * Gathers the mail settings from session globals and parses the server text into host and port.
 * fromSession copies the values, parses the security text and puts defaults in place of a blank
 * HELO domain and signature. parseMailServer accepts a bracketed host, a single-colon host:port,
 * or the whole text as the host.
 */
#include "services/mail/mailsettings.h"

#include "core/session.h"

namespace {
constexpr quint16 kSmtpPort = 25;
}

MailSettings MailSettings::fromSession()
{
    MailSettings settings;
    settings.server = AppParams.mailserver;
    settings.senderMailbox = SysInfo.install.mailSender;
    settings.heloDomain = SysInfo.install.heloDomain;
    settings.signature = SysInfo.install.signature;
    settings.usrnom = SysInfo.usrnom;
    settings.securityText = SysInfo.install.mailSecurity;
    // Unknown text gives nothing; securityText is kept so the refusal message can quote it.
    settings.security = parseMailSecurity(settings.securityText);
    settings.user = SysInfo.install.mailUser;
    settings.passwordEncoded = SysInfo.install.mailPasswordEncoded;
    settings.caFile = SysInfo.install.mailCaFile;
    // HELO needs a name; an installation without one still sends its mail.
    if (settings.heloDomain.trimmed().isEmpty())
        settings.heloDomain = QStringLiteral("localhost");
    if (settings.signature.trimmed().isEmpty())
        settings.signature = QStringLiteral("Talmeno");
    return settings;
}

MailServerAddress parseMailServer(const QString &text)
{
    const QString name = text.trimmed();
    MailServerAddress address;
    QString portText;
    // Brackets let an IPv6 address carry a port: "[::1]:2525" gives host "::1" and port 2525.
    if (name.startsWith(u'[')) {
        const qsizetype close = name.indexOf(u']');
        if (close < 0)
            return {};
        address.host = name.mid(1, close - 1);
        const QString rest = name.mid(close + 1);
        if (rest.startsWith(u':'))
            portText = rest.mid(1);
        else if (!rest.isEmpty())
            return {};
    } else if (name.count(u':') == 1) {
        address.host = name.section(u':', 0, 0);
        portText = name.section(u':', 1);
    } else {
        address.host = name; // a name, an IPv4 address or a bare IPv6 address
    }
    // An empty port after a colon, as in "host:", also means port 25.
    if (portText.isEmpty()) {
        address.port = kSmtpPort;
    } else {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // Texts such as "0", "70000" or "abc" give an empty address, which reads as no server.
        if (!ok || port == 0 || port > 65535)
            return {};
        address.port = static_cast<quint16>(port);
    }
    // A text such as ":25" names no host and is refused.
    if (address.host.isEmpty())
        return {};
    return address;
}
