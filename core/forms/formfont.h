#pragma once

#include <QFont>

// A font as the suite's forms name it: family, points, bold, italic.
inline QFont formFont(const QString &family, qreal points, bool bold = false, bool italic = false)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}
