#pragma once

#include <QByteArray>
#include <QString>

// What a server's EHLO reply offers that the secure dialogue needs.
struct EhloOffer
{
    bool startTls = false;
    bool authPlain = false;
    bool authLogin = false;
};

// Reads the lines of an EHLO reply ("250-NAME", ..., "250 LAST"); keywords
// in any case, "AUTH=..." as some older servers write it too.
EhloOffer parseEhloReply(const QByteArray &reply);

enum class LoginMechanism { None, Plain, Login };

// PLAIN when offered, else LOGIN, else none.
LoginMechanism chooseLogin(const EhloOffer &offer);

// The initial response of AUTH PLAIN: Base64 of NUL user NUL password.
QByteArray plainLoginResponse(const QString &user, const QString &password);

// Overwrites a secret before its memory is given back.
void wipe(QByteArray &secret);
void wipe(QString &secret);
