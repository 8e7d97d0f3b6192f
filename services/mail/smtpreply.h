#pragma once

#include <QByteArray>

// The longest reply taken: a server that sends more without ending its
// line is not a mail server.
inline constexpr qsizetype kMaxSmtpReplyBytes = 64 * 1024;

// Takes the complete reply at the front of partial, the bytes a mail server
// sent so far: every line up to the last complete one, when that line ends
// a reply ("250 ..." rather than the "250-..." of a reply with more lines to
// come). Empty, and partial left as it is, while no reply is complete.
QByteArray takeSmtpReply(QByteArray &partial);

// Whether a refusal is about the address itself, for good: enhanced status
// 5.1.x (no such mailbox, bad syntax...). A refusal for the server's own
// policy (relaying) may pass once the server is set right.
bool isAddressRefusal(const QByteArray &reply);

// The length of the first whole reply in lines, up to its line without "-"
// after the code; what follows it is another reply.
qsizetype firstReplyLength(const QByteArray &lines);
