#include "platform/osinfo.h"

#include <QSysInfo>

namespace platform {

OsVersionInfo operatingSystemInfo()
{
    // Qt reads PRETTY_NAME from os-release and the id from /etc/machine-id
    // (or D-Bus's copy); the kernel release comes from uname.
    OsVersionInfo info;
    info.platform = QSysInfo::prettyProductName();
    info.version = QSysInfo::kernelVersion();
    info.productId = QString::fromLatin1(QSysInfo::machineUniqueId());
    return info;
}

} // namespace platform
