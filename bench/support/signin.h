#pragma once

#include "bench/support/benchenv.h"
#include "bench/support/xwatch.h"

namespace bench {

// Starts the demo environment (with the SOAP peer when withPeer) and watches
// its display. False, with a message, when either does not happen.
bool startWatchedEnvironment(DemoEnvironment &env, bool withPeer, XWatch &watch);

// Starts the program and signs in as the demo user ADMIN through its login
// form, as a user would (xdotool), then waits for its tray icon and for it
// to fall quiet. False, with a message, when any step does not happen.
bool startSignedIn(XWatch &watch, const DemoEnvironment &env, const QString &program,
                   const QString &log, Child &child);

// Starts a tray program and waits for its icon and for it to fall quiet.
bool startTray(XWatch &watch, const DemoEnvironment &env, const QString &program,
               const QString &log, Child &child);

} // namespace bench
