/*
 * Returns unused heap memory to the system through the C runtime's _heapmin.
 */
#include "platform/heaptrim.h"

#include <malloc.h>

namespace platform {

void returnFreeHeap()
{
    _heapmin();
}

} // namespace platform
