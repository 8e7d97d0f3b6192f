#pragma once

#include <QString>

// The public key that the vendor's updates are signed with, built into the
// program (CMake option TALMENO_UPDATE_PUBLIC_KEY, the Base64 text that
// "talbase keygen" prints). A site that publishes its own updates replaces
// it with [Update] PublicKey. Empty when the build carries none.
QString builtInUpdateKey();

// The key an installation checks its updates with: configured when set,
// else the built-in one; empty when there is neither.
QString updateKeyFor(const QString &configured);
