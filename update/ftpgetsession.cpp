#include "core/session.h"
#include "update/ftpget.h"

bool ftpget(const QString &server, const QString &remote, const QString &local)
{
    FtpConnection connection(server, SysInfo.install);
    return connection.get(remote, local);
}
