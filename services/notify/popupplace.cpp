#include "services/notify/popupplace.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kTaskbarTwipsPerPixel = 12;
constexpr int kBottomGapTwips = 150;
constexpr int kRightGapTwips = 60;
constexpr int kSlotGapTwips = 100;
constexpr int kSlots = 5;

int pixels(int twips)
{
    return static_cast<int>(std::floor((twips + 7) / double(kTwipsPerPixel)));
}

// The top of a slot as the suite placed it, from the screen's height and
// the taskbar's, in pixels.
int designedTop(const QRect &screen, const QRect &available, int slot)
{
    const int taskbar = qMax(0, screen.height() - available.height());
    int top = screen.height() * kTwipsPerPixel - kPopupHeightTwips - taskbar * kTaskbarTwipsPerPixel
        - kBottomGapTwips;
    if (slot >= 2)
        top -= (slot - 1) * kPopupHeightTwips + kSlotGapTwips;
    return screen.top() + pixels(top);
}

} // namespace

QPoint popupPosition(const QRect &screen, const QRect &available, int slot)
{
    const int width = pixels(kPopupWidthTwips);
    const int height = pixels(kPopupHeightTwips);

    // The suite's place where it lies within the available area; moved in
    // off a panel on any side (and the gap kept) where it does not.
    int left =
        screen.left() + pixels(screen.width() * kTwipsPerPixel - kPopupWidthTwips - kRightGapTwips);
    if (left + width > available.right() + 1)
        left = available.right() + 1 - width - pixels(kRightGapTwips);
    left = std::max(left, available.left());

    const int designedBase = designedTop(screen, available, 1);
    int base = designedBase;
    if (base + height > available.bottom() + 1)
        base = available.bottom() + 1 - height - pixels(kBottomGapTwips);
    base = std::max(base, available.top());
    if (slot < 2)
        return {left, base};

    // The slots stack upwards; on a screen too low for all five they close
    // up, overlapping, so that the highest still starts within the area.
    const int shift = designedBase - base;
    const int rise = base - (designedTop(screen, available, slot) - shift);
    const int highestRise = base - (designedTop(screen, available, kSlots) - shift);
    const int room = base - available.top();
    if (highestRise <= room)
        return {left, base - rise};
    return {left, base - int(qint64(rise) * room / highestRise)};
}
