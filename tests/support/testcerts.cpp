/*
 * Runs the harness certificate script and caches its output folder for the whole test process.
 */
#include "tests/support/testcerts.h"

#include "tests/support/testenv.h"

#include <QProcess>
#include <QTemporaryDir>

bool makeTestCertificates(const QString &dir)
{
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    make.start(testenv::sourceDir() + QStringLiteral("/tests/harness/certs.sh"),
               {QStringLiteral("make"), dir});
    // Counts as success only on a normal exit with code 0 within two minutes.
    return make.waitForFinished(120000) && make.exitStatus() == QProcess::NormalExit
        && make.exitCode() == 0;
}

QString testCertificates()
{
    static QTemporaryDir dir;
    // Function-local statics: the script runs once, on the first call, and the folder lives until
    // the process ends.
    static const bool made = dir.isValid() && makeTestCertificates(dir.path());
    return made ? dir.path() : QString();
}
