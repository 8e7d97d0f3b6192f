#include "tests/support/testenv.h"

#include <QFile>

namespace testenv {

QString sourceDir()
{
    const QString dir = qEnvironmentVariable("TALMENO_SOURCE_DIR");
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
    return file.readAll().trimmed().toInt();
}

} // namespace testenv
