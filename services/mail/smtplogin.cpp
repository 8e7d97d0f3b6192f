/*
 * Reads a server's EHLO reply into the few offers the secure dialogue needs, chooses PLAIN over
 * LOGIN from them, builds the AUTH PLAIN response and overwrites secrets in place before they are
 * cleared.
 */
#include "services/mail/smtplogin.h"

#include "base64/base64.h"

#include <QList>

EhloOffer parseEhloReply(const QByteArray &reply)
{
    EhloOffer offer;
    for (const QByteArray &rawLine : reply.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // "250-" or "250 " and the keyword line after it.
        if (line.size() < 4 || !line.startsWith("250"))
            continue;
        // mid(4) drops the code and its "-" or blank; upper case matches keywords in any case.
        // "250-AUTH=LOGIN PLAIN" gives AUTH=LOGIN and PLAIN.
        const QList<QByteArray> words = line.mid(4).toUpper().simplified().split(' ');
        if (words.isEmpty())
            continue;
        QList<QByteArray> mechanisms;
        if (words.first() == "STARTTLS") {
            offer.startTls = true;
        } else if (words.first() == "AUTH") {
            mechanisms = words.mid(1);
        } else if (words.first().startsWith("AUTH=")) {
            mechanisms = words.mid(1);
            mechanisms.append(words.first().mid(5));
        }
        for (const QByteArray &mechanism : mechanisms) {
            // Or-ed, so a mechanism named on any line stays offered.
            offer.authPlain = offer.authPlain || mechanism == "PLAIN";
            offer.authLogin = offer.authLogin || mechanism == "LOGIN";
        }
    }
    return offer;
}

LoginMechanism chooseLogin(const EhloOffer &offer)
{
    if (offer.authPlain)
        return LoginMechanism::Plain;
    if (offer.authLogin)
        return LoginMechanism::Login;
    return LoginMechanism::None;
}

QByteArray plainLoginResponse(const QString &user, const QString &password)
{
    // The authorisation identity is left empty: user "a", password "b" give the bytes NUL a NUL b.
    QByteArray raw = '\0' + user.toUtf8() + '\0' + password.toUtf8();
    QByteArray encoded = Base64Encode(raw);
    // The returned Base64 still carries the password.
    wipe(raw);
    return encoded;
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        secret.fill('\0');
    secret.clear();
}

void wipe(QString &secret)
{
    if (!secret.isEmpty())
        secret.fill(u'\0');
    secret.clear();
}
