#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

// Where a window of size stands in area: centred, and never beyond the
// area's left or top edge when it is larger than the area.
QPoint placeWithin(const QRect &area, const QSize &size);

// Makes a form of fixed size, its controls placed in pixels, fit the
// available area of its screen and places it there. A form larger than the
// area keeps its design: its controls move into a scroll area and the
// window takes only the room there is. Returns that scroll area, or
// nullptr when the form fits as designed.
QScrollArea *fitToScreen(QWidget *form);
