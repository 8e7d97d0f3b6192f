#pragma once

#include <QString>

// The n-th field (from 1) of a text whose last character is the delimiter
// that ends every field, the last one included; an empty text when there is
// no such field. The delimiter is matched regardless of letter case.
QString DelimitedField(const QString &text, int n);
