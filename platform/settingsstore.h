#pragma once

#include <QSettings>

#include <memory>

namespace platform {

// The per-user settings of one application of the suite: the registry on
// Windows, an INI file under the XDG config folder elsewhere.
std::unique_ptr<QSettings> userSettings(const QString &application);

} // namespace platform
