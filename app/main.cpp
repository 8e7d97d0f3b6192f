#include "app/startupwiring.h"
#include "base/connections.h"
#include "core/errorreport.h"
#include "core/startup.h"
#include "core/forms/drawingcaches.h"
#include "core/forms/frmwait.h"
#include "shell/menupictures.h"
#include "shell/progexec.h"
#include "shell/programend.h"
#include "talmeno_version.h"
#include "update/moduleupdate.h"

#include <QApplication>

#include <memory>

namespace {
// Reports sent just before the program ends still get this long to leave.
constexpr int kReportGraceMs = 3000;
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    preloadDatabaseDriver(); // meanwhile the windows come up
    // However main ends, the loading thread is done before the application goes.
    struct PreloadDone
    {
        ~PreloadDone() { finishDatabaseDriverPreload(); }
    } preloadDone;
    QApplication::setApplicationName(QString::fromLatin1(talmeno::version::productName));
    // Wayland compositors and docks match windows to the desktop entry by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("talmeno"));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                            .arg(talmeno::version::major)
                                            .arg(talmeno::version::minor)
                                            .arg(talmeno::version::revision));
    // Every window of the program carries its icon (the support form shows
    // it); drawing it costs the login form a few ms, so the windows before it
    // get it once it is drawn (Qt passes it on to the windows already open).
    deferUntilLoginDrawn([] { QApplication::setWindowIcon(applicationIcon()); });
    // The program lives in a hidden window and in pop-ups that come and go.
    QApplication::setQuitOnLastWindowClosed(false);

    // Each module is brought up to date right before the launcher starts it.
    setModuleUpdater([](const QString &code) { return updateModuleExecutable(code); });

    auto wait = std::make_unique<frmwait>();
    const StartupOutcome outcome = Main(programStartupSteps(wait.get()));
    // Only start-up uses the wait form.
    wait.reset();
    if (outcome != StartupOutcome::Running) {
        flushErrorReports(kReportGraceMs);
        return outcome == StartupOutcome::Failed ? 1 : 0;
    }
    // Signed in: the program idles in the tray from here.
    releaseDrawingCaches();
    const int code = runUntilProgramEnds();
    flushErrorReports(kReportGraceMs);
    return code;
}
