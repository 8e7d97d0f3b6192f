/*
 * Reads what the harness scripts left in the folder named by TALMENO_TEST_STATE (port and display
 * files) and provides small helpers for waiting and for writing files in tests.
 */
#include "tests/support/testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

namespace testenv {

QString sourceDir()
{
    const QString dir = qEnvironmentVariable("TALMENO_SOURCE_DIR");
    // If the variable is unset, the current folder is used.
    return dir.isEmpty() ? QStringLiteral(".") : dir;
}

QString stateDir()
{
    return qEnvironmentVariable("TALMENO_TEST_STATE");
}

int servicePort(const QString &service)
{
    QFile file(stateDir() + u'/' + service + QStringLiteral(".port"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Content that is not a number also gives 0.
    return file.readAll().trimmed().toInt();
}

QString writeInstallText(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("talbase.ini"));
    QFile file(path);
    // A failed open or a short write is only warned about; the path is returned either way.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

} // namespace testenv

bool testenv::waitUntil(const std::function<bool()> &done, int msecs)
{
    QDeadlineTimer deadline(msecs);
    // done is checked before the deadline, so a condition that is already true returns true even
    // with msecs 0; events are processed in slices of at most 20 ms.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool testenv::useFixtureDisplay(const QString &fixture)
{
    QFile file(stateDir() + u'/' + fixture + QStringLiteral(".display"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    qputenv("DISPLAY", file.readAll().trimmed());
    return true;
}
