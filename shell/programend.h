#pragma once

#include <functional>

// Ends the program once no window of it is left on screen: at once when none
// is, otherwise when the last one (a notification pop-up, say) goes away.
// endProgram runs once; by default it quits the event loop.
void endWhenNoWindowRemains(std::function<void()> endProgram = {});

// True while a window of the program is on screen (menus, tooltips and the
// tray icon's own window aside).
bool anyWindowRemains();

// Runs the program's main event loop until the program ends; its result.
// Returns at once when the program's own end came before the loop ran.
int runUntilProgramEnds();
