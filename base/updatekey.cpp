#include "base/updatekey.h"

// Alone in its file: a build that changes the key recompiles only this.
#ifndef TALMENO_UPDATE_PUBLIC_KEY
#define TALMENO_UPDATE_PUBLIC_KEY ""
#endif

QString builtInUpdateKey()
{
    return QStringLiteral(TALMENO_UPDATE_PUBLIC_KEY).trimmed();
}

QString updateKeyFor(const QString &configured)
{
    const QString own = configured.trimmed();
    return own.isEmpty() ? builtInUpdateKey() : own;
}
