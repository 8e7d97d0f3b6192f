/*
 * Walks a delimiter-ended text field by field to return the n-th one.
 */
#include "services/feeds/delimitedfield.h"

QString DelimitedField(const QString &text, int n)
{
    if (text.isEmpty() || n < 1)
        return {};
    const QString delimiter = text.right(1);
    qsizetype start = 0;
    for (int field = 1;; ++field) {
        const qsizetype end = text.indexOf(delimiter, start, Qt::CaseInsensitive);
        if (end < 0)
            return {};
        // Example: for "a;b;" with n 2, the fields end at 1 and then 3, so mid(2, 1) gives "b".
        if (field == n)
            return text.mid(start, end - start);
        start = end + 1;
    }
}
