/*
 * Cuts the bytes a mail server sent into whole SMTP replies and tells address refusals from others
 * by their enhanced status.
 */
#include "services/mail/smtpreply.h"

namespace {

// Whether the last complete line of lines ends a reply.
bool endsReply(const QByteArray &lines)
{
    // Searching from size - 2 skips the final newline, so start is the last line's beginning;
    // "250-A\r\n250 B\r\n" gives 7, and its fourth byte, a blank, ends the reply.
    const qsizetype start = lines.lastIndexOf('\n', lines.size() - 2) + 1;
    return lines.size() - start < 6 || lines.at(start + 3) != '-';
}

} // namespace

QByteArray takeSmtpReply(QByteArray &partial)
{
    const qsizetype end = partial.lastIndexOf("\r\n");
    if (end < 0)
        return {};
    QByteArray reply = partial.left(end + 2);
    if (!endsReply(reply))
        return {};
    partial.remove(0, end + 2);
    return reply;
}

bool isAddressRefusal(const QByteArray &reply)
{
    // "550 5.1.1 ..." matches.
    return reply.startsWith('5') && reply.mid(4).startsWith("5.1.");
}

qsizetype firstReplyLength(const QByteArray &lines)
{
    qsizetype start = 0;
    while (start < lines.size()) {
        const qsizetype end = lines.indexOf("\r\n", start);
        if (end < 0)
            break;
        if (end - start < 4 || lines.at(start + 3) != '-')
            return end + 2;
        start = end + 2;
    }
    return lines.size();
}
