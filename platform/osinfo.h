#pragma once

#include <QString>

namespace platform {

// What the support form shows of the operating system. On Windows: the
// product name (or the platform family), "major.minor Build: n sp" and the
// product ID. On Linux: the distribution's pretty name, the kernel release
// and the machine id. A part that cannot be read stays empty.
struct OsVersionInfo
{
    QString platform;
    QString version;
    QString productId;
};

OsVersionInfo operatingSystemInfo();

// The Windows platform family by its identifier (0, 1, 2); empty otherwise.
QString windowsPlatformText(int platformId);

// "major.minor Build: build servicePack", the service-pack text cut at its first NUL.
QString windowsVersionText(unsigned major, unsigned minor, unsigned build,
                           const QString &servicePack);

} // namespace platform
