#pragma once

#include <array>

// The pop-ups on screen: how many are open and which of the five places
// above the taskbar they hold. Changed only on the user-interface thread.
struct PopupBoard
{
    static constexpr int kSlots = 5;

    int OpenPopups = 0;
    // PopupSlots[k - 1] is the flag of slot k.
    std::array<bool, kSlots> PopupSlots {};

    // Takes the first free slot from 1 to 5 and returns it; 0 when none is free.
    int takeFreeSlot();
    // Frees slot k (1 to 5); other numbers are ignored.
    void freeSlot(int k);
};

// The program's own board, for the whole run (it outlives every pop-up).
PopupBoard &popupBoard();
