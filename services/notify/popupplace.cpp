#include "services/notify/popupplace.h"

#include <cmath>

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kTaskbarTwipsPerPixel = 12;
constexpr int kBottomGapTwips = 150;
constexpr int kRightGapTwips = 60;
constexpr int kSlotGapTwips = 100;

int pixels(int twips)
{
    return static_cast<int>(std::floor((twips + 7) / double(kTwipsPerPixel)));
}

} // namespace

QPoint popupPosition(const QRect &screen, const QRect &available, int slot)
{
    const int taskbar = qMax(0, screen.height() - available.height());
    int top = screen.height() * kTwipsPerPixel - kPopupHeightTwips - taskbar * kTaskbarTwipsPerPixel
        - kBottomGapTwips;
    if (slot >= 2)
        top -= (slot - 1) * kPopupHeightTwips + kSlotGapTwips;
    const int left = screen.width() * kTwipsPerPixel - kPopupWidthTwips - kRightGapTwips;
    return screen.topLeft() + QPoint(pixels(left), pixels(top));
}
