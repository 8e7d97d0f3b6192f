/*
 * Turns Windows platform identifiers and version numbers into the texts the support form shows.
 */
#include "platform/osinfo.h"

namespace platform {

QString windowsPlatformText(int platformId)
{
    switch (platformId) {
    case 0:
        return QStringLiteral("Unknown 32-Bit");
    case 1:
        return QStringLiteral("Windows XP/Home");
    case 2:
        return QStringLiteral("Windows Vista/7/8");
    default:
        return {};
    }
}

QString windowsVersionText(unsigned major, unsigned minor, unsigned build,
                           const QString &servicePack)
{
    // With no NUL, indexOf gives -1 and the text stays whole. For example, 6, 1, 7601 and
    // "SP1\0\0" give "6.1 Build: 7601 SP1".
    const qsizetype nul = servicePack.indexOf(QChar(u'\0'));
    const QString pack = nul < 0 ? servicePack : servicePack.left(nul);
    return QStringLiteral("%1.%2 Build: %3 %4").arg(major).arg(minor).arg(build).arg(pack);
}

} // namespace platform
