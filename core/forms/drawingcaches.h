#pragma once

// Lets go of what drawing the start-up's windows left behind: the loaded
// fonts (with their files, glyphs and shaping tables), the style's cached
// pictures, and the heap pages this frees. A program that then idles in the
// tray keeps none of it; whatever draws next loads its fonts again.
void releaseDrawingCaches();
