// One workstation's patch step, for the tests that start several at once:
// the installation file named by TALMENO_INSTALL, the user in argv[1].
#include "base/connections.h"
#include "base/loadsysinfo.h"
#include "core/readparam.h"
#include "core/session.h"
#include "update/dbupdate.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    LoadSysInfo(QStringLiteral("7.6.5"), QStringLiteral("00"), SysInfo, ErrInfo);
    if (ErrInfo.ErrNum != 0)
        return 3;
    if (OpenConnections(QString::fromLatin1(DbConn1), QString::fromLatin1(DbConn2),
                        QString::fromLatin1(DbConn3), QString::fromLatin1(DbConn4), SysInfo,
                        ErrInfo)
        != 0)
        return 4;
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
