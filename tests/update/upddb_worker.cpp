// One workstation's patch step, for the tests that start several at once:
// the installation file named by TALMENO_INSTALL, the user in argv[1] and,
// optionally, how long claims last (s) in argv[2].
#include "core/claims.h"
#include "core/readparam.h"
#include "core/session.h"
#include "tests/support/workstation.h"
#include "update/dbupdate.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (const int failed = testenv::openWorkstationSession())
        return failed;
    if (argc > 2)
        Claim::setDefaultSeconds(QString::fromLocal8Bit(argv[2]).toInt());
    AppParams.database = ReadParam(QStringLiteral("database"));
    AppParams.ftpup = ReadParam(QStringLiteral("ftpup"));
    SysInfo.userid = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ADMIN");
    SysInfo.usrnom = SysInfo.userid;
    QString description;
    if (!upddb(&description)) {
        QTextStream(stderr) << "patch step failed: " << description << '\n';
        return 1;
    }
    return 0;
}
