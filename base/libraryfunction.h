#pragma once

#include <QLibrary>
#include <QString>

// Looks up name in a loaded library as a function of the target's type;
// false, with "FILE has no NAME" in *error, when the library lacks it.
template<typename Function>
bool resolveFunction(QLibrary &library, const char *name, Function *target, QString *error)
{
    *target = reinterpret_cast<Function>(library.resolve(name));
    if (!*target && error)
        *error = QStringLiteral("%1 has no %2").arg(library.fileName(), QLatin1String(name));
    return *target != nullptr;
}
