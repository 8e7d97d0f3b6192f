/*
 * Formats a message's date for the pop-up's title and for the mail. The locale gives the day and
 * month names, and the shorter popupTitle uses TextLocale().
 */
#include "services/notify/messagetexts.h"

#include "base/translate.h"

QString popupTitle(const QDateTime &fecmsg, const QString &usrini)
{
    return popupTitle(fecmsg, usrini, TextLocale());
}

QString popupTitle(const QDateTime &fecmsg, const QString &usrini, const QLocale &locale)
{
    return Translate(QStringLiteral("Enviado el")) + u' '
        + locale.toString(fecmsg, QStringLiteral("ddd dd/MMM/yyyy HH:mm")) + u' '
        + Translate(QStringLiteral("por")) + QStringLiteral(": ") + usrini;
}

QString mailSentText(const QDateTime &fecmsg, const QLocale &locale)
{
    return locale.toString(fecmsg, QStringLiteral("MMM dd/yyyy - HH:mm"));
}
