#pragma once

#include "base/mailsecurity.h"

#include <QString>

// Where and as whom the notification mail is sent.
struct MailSettings
{
    QString server; // gblpar "mailserver": "host" or "host:port"
    QString senderMailbox; // envelope and "from:" mailbox
    QString heloDomain;
    QString signature; // the maker's line at the foot of the body
    QString usrnom; // the signed-in user's name

    // [Mail] Security, User, Password (encoded) and CaFile.
    QString securityText;
    std::optional<MailSecurity> security = MailSecurity::None; // nothing: a value we do not know
    QString user;
    QString passwordEncoded;
    QString caFile;

    // From the session: AppParams.mailserver, the installation's [Mail]
    // entries and the signed-in user.
    static MailSettings fromSession();
};

// A mail server named as "host", "host:port", "[v6 address]:port" or a bare
// IPv6 address; port 25 unless given. Empty host when the text names none.
struct MailServerAddress
{
    QString host;
    quint16 port = 25;
};
MailServerAddress parseMailServer(const QString &text);
