#pragma once

#include <QDateTime>
#include <QString>

// The text of a mail's date header from the workstation's clock, e.g.
// "Sun, 03 Jan 2027 09:05:07 -0500 (ECT)": English day and month names and
// the workstation's own offset from UTC.
QString MailDate();

// The same for a given moment, written in the offset it carries.
QString MailDate(const QDateTime &now);
