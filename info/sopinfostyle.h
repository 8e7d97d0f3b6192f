#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// Colours of the support form, shared by the code that builds its controls
// and the code that changes them as the pointer moves.
namespace sopinfostyle {

// A colour as the suite writes it, 0x00BBGGRR.
inline QColor vbColour(quint32 bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

inline const QColor kLinkHover = vbColour(0x00FF0000); // blue

inline void setTextColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace sopinfostyle
