#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Starts a program detached, without a shell, with the given arguments.
// Returns false and fills error when it could not be started.
bool startDetached(const QString &program, const QStringList &arguments, QString *error = nullptr);

// The path of fileName inside folder. Windows file names ignore case, so on
// other systems the folder is searched without regard to case; empty when absent.
QString findFileIgnoringCase(const QString &folder, const QString &fileName);

} // namespace platform
