#pragma once

namespace platform {

// Gives the heap's free pages back to the system. Freed memory otherwise
// stays with the process, counted as its own, until the allocator reuses it.
void returnFreeHeap();

} // namespace platform
