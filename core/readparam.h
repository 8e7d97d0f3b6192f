#pragma once

#include <QString>

// valpar of the gblpar row named key; empty when there is none, it is
// NULL or the read fails.
QString ReadParam(const QString &key);

// The text up to its first NUL character.
QString CutAtNul(const QString &text);
