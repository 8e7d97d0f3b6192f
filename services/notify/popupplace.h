#pragma once

#include <QPoint>
#include <QRect>

// The pop-up's size in twips (15 to a pixel).
inline constexpr int kPopupWidthTwips = 4335;
inline constexpr int kPopupHeightTwips = 1245;

// Where a pop-up stands, in pixels: right-aligned above the taskbar, slot 1
// lowest, slots 2 to 5 stacked above it by (slot - 1) pop-up heights plus
// one gap of 100 twips; slot 0 (none free) stays at the base position. The
// taskbar is the strip of screen outside the available area; its height in
// pixels counts 12 twips each, as the suite's pop-ups always placed it.
// Every slot lies within the available area: a panel on the right, left or
// top moves the pop-ups off it, and a screen too low for five stacks them
// closer together.
QPoint popupPosition(const QRect &screen, const QRect &available, int slot);
