/*
 * Hands out the five slots lowest first, keeping slot k in PopupSlots[k - 1], and holds one board
 * for the whole program.
 */
#include "services/notify/popupboard.h"

int PopupBoard::takeFreeSlot()
{
    for (int k = 1; k <= kSlots; ++k) {
        if (!PopupSlots[k - 1]) {
            PopupSlots[k - 1] = true;
            return k;
        }
    }
    return 0;
}

void PopupBoard::freeSlot(int k)
{
    if (k >= 1 && k <= kSlots)
        PopupSlots[k - 1] = false;
}

PopupBoard &popupBoard()
{
    static PopupBoard board;
    return board;
}
