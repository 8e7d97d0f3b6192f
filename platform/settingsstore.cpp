/*
 * Opens one application's per-user settings: the registry on Windows, an INI file elsewhere. The
 * caller owns the returned object.
 */
#include "platform/settingsstore.h"

namespace platform {

std::unique_ptr<QSettings> userSettings(const QString &application)
{
#ifdef Q_OS_WIN
    // Where the suite's other programs keep their per-user settings.
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA "
                                                      "Program Settings\\")
                                           + application,
                                       QSettings::NativeFormat);
#else
    // The application name serves as both organization and application, so "talmeno" gives
    // talmeno/talmeno.ini in the user's config folder.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, application,
                                       application);
#endif
}

} // namespace platform
