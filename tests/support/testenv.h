#pragma once

#include "tests/support/printers.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace testenv {

// The project's source folder, e.g. for db/schema.sql.
QString sourceDir();

// The folder where the harness scripts leave what they started.
QString stateDir();

// The port a harness service took, read from STATE/<service>.port; 0 when
// the service is not running.
int servicePort(const QString &service);

// Writes content as the installation file talbase.ini in dir; its path.
QString writeInstallText(const QTemporaryDir &dir, const QByteArray &content);

// Runs the event loop until done() or msecs passed; whether done() came true.
bool waitUntil(const std::function<bool()> &done, int msecs = 10000);

// Points DISPLAY at the X server of the Display fixture (fixture "xvfb"), or
// of the BareDisplay fixture without a tray ("xvfb-notray"). Call it before
// the QApplication exists, from a static initializer.
bool useFixtureDisplay(const QString &fixture = QStringLiteral("xvfb"));

} // namespace testenv
