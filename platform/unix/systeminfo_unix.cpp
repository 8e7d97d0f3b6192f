/*
 * Unix versions of the user, host name and IPv4 address queries, built on the passwd entry of the
 * effective user, gethostname and getifaddrs.
 */
#include "platform/systeminfo.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

namespace platform {

bool userName(QString *name)
{
    // The login name of the process owner, as GetUserName gives it on Windows.
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) {
        *name = QString::fromLocal8Bit(pw->pw_name);
        return true;
    }
    // Used only when the passwd entry is missing or its name is empty; an unset or empty USER
    // gives false and leaves *name untouched.
    const QByteArray env = qgetenv("USER");
    if (env.isEmpty())
        return false;
    *name = QString::fromLocal8Bit(env);
    return true;
}

bool computerName(QString *name)
{
    char buffer[256] = {};
    // The zeroed buffer is filled to at most one byte short, so a NUL stays even when the name is
    // cut; "ws12.office.lan" gives "ws12".
    if (gethostname(buffer, sizeof buffer - 1) != 0 || !*buffer)
        return false;
    // Windows computer names carry no domain part.
    QString host = QString::fromLocal8Bit(buffer);
    *name = host.section(QLatin1Char('.'), 0, 0);
    return true;
}

int ipv4AddressTable(QList<Ipv4Address> *rows)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno ? errno : -1;
    rows->clear();
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
        const auto *bytes = reinterpret_cast<const quint8 *>(&in->sin_addr.s_addr);
        Ipv4Address row{bytes[0], bytes[1], bytes[2], bytes[3]};
        if (!rows->contains(row))
            rows->append(row);
    }
    freeifaddrs(list);
    std::sort(rows->begin(), rows->end());
    return 0;
}

} // namespace platform
