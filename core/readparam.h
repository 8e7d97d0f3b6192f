#pragma once

#include <QString>
#include <QStringList>

// valpar of the gblpar row named key; empty when there is none, it is
// NULL or the read fails.
QString ReadParam(const QString &key);

// ReadParam for several keys in one exchange with the server: the values in
// the order of keys, each as ReadParam would return it.
QStringList ReadParams(const QStringList &keys);

// The text up to its first NUL character.
QString CutAtNul(const QString &text);
