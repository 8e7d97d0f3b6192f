#include "core/forms/drawingcaches.h"

#include "platform/heaptrim.h"

#include <QFont>
#include <QPixmapCache>

void releaseDrawingCaches()
{
    // Qt keeps every font engine it loaded until the cache passes 4 MB,
    // which a tray program never reaches. Fonts in use by live widgets load
    // again on their next paint.
    QFont::cleanup();
    // Qt would drain these itself, a quarter every 30 s of idling.
    QPixmapCache::clear();
    platform::returnFreeHeap();
}
