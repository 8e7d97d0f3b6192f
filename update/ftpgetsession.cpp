/*
 * Downloads one file over a connection opened with the session's install settings, and can also
 * report a too-large refusal.
 */
#include "core/session.h"
#include "update/ftpget.h"

bool ftpget(const QString &server, const QString &remote, const QString &local, bool *tooLarge)
{
    FtpConnection connection(server, SysInfo.install);
    const bool fetched = connection.get(remote, local);
    if (tooLarge)
        *tooLarge = connection.lastTooLarge();
    return fetched;
}
