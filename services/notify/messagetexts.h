#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The pop-up's title line: Translate("Enviado el"), the date as "DDD
// dd/mmm/yyyy hh:nn" in the language of the texts around it (Spanish by
// default), Translate("por"), ": " and the sender.
QString popupTitle(const QDateTime &fecmsg, const QString &usrini);
QString popupTitle(const QDateTime &fecmsg, const QString &usrini, const QLocale &locale);

// The sending date handed to the mail, "MMM dd/yyyy - hh:nn".
QString mailSentText(const QDateTime &fecmsg, const QLocale &locale = QLocale::system());
