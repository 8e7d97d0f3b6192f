#pragma once

#include <QString>

#include <functional>

// Brings a module's executable in the application folder up to date before
// it starts. Returns false when that failed; the module is still started and
// the start counts as failed.
using ModuleUpdater = std::function<bool(const QString &code)>;

// Replaces the module update (the default does nothing and succeeds).
void setModuleUpdater(ModuleUpdater updater);

// Runs the module update for code.
bool updmodule(const QString &code);

// The module executable for code in folder, "Module" + code + ".exe", found
// without regard to case; empty when absent.
QString moduleExecutable(const QString &folder, const QString &code);

// Starts module code ("00".."18") for the signed-in user and company, with
// EncodeText(userid + codcia) as its one argument, without waiting for it.
// A failure shows "Modulo no accesible", writes the audit row and sends the
// error report. Returns true when the module started. A choice that comes
// while a start is under way (its update waits in an event loop) is ignored:
// false, nothing shown.
bool progexec(const QString &code);
