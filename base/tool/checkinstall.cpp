#include "base/tool/checkinstall.h"

#include "base/connections.h"
#include "base/loadsysinfo.h"
#include "base/schemacheck.h"
#include "base/textcodec.h"
#include "talmeno_version.h"

#include <QDir>
#include <QSqlDatabase>

int checkInstallation(QTextStream &out)
{
    SysInfoRecord sys;
    ErrInfoRecord err;
    out << "Installation file: " << installationFilePath() << Qt::endl;
    LoadSysInfo(QString::fromLatin1(talmeno::version::applicationCode), QStringLiteral("00"), sys,
                err);
    if (err.ErrNum != 0) {
        out << "FAIL  " << err.ErrDesc << Qt::endl;
        out << "      Set TALMENO_INSTALL to the file's path, or put talbase.ini beside the "
               "program."
            << Qt::endl;
        return 1;
    }
    out << "ok    installation mode " << sys.InstallMode << ", language " << sys.LangCode
        << ", application folder " << sys.AppPath << Qt::endl;
    if (!QDir(sys.AppPath).exists())
        out << "WARN  the application folder " << sys.AppPath << " does not exist" << Qt::endl;
    int problems = 0;
    auto checkEncoded = [&](const char *what, const QString &value) {
        bool ok = false;
        DecodeText(value, &ok);
        if (!ok) {
            out << "FAIL  " << what << " is not in the encoded form (use: talbase encode TEXT)"
                << Qt::endl;
            ++problems;
        }
    };
    checkEncoded("[Database] Password", sys.install.dbPasswordEncoded);
    checkEncoded("[Update] FtpUser", sys.install.ftpUserEncoded);
    checkEncoded("[Update] FtpPassword", sys.install.ftpPasswordEncoded);
    if (sys.install.serviceUrl.isEmpty())
        out << "WARN  [Service] Url is empty: error and usage reports will not be sent"
            << Qt::endl;

    if (OpenConnections(QString::fromLatin1(DbConn1), QString::fromLatin1(DbConn2),
                        QString::fromLatin1(DbConn3), QString::fromLatin1(DbConn4), sys, err)
        != 0) {
        out << "FAIL  database " << sys.DbTip4 << '@' << sys.DbTip1 << ':' << sys.DbTip2 << '/'
            << sys.DbTip3 << " cannot be opened: " << err.ErrDesc << Qt::endl;
        return 1;
    }
    out << "ok    database " << sys.DbTip4 << '@' << sys.DbTip1 << ':' << sys.DbTip2 << '/'
        << sys.DbTip3 << " is open" << Qt::endl;
    const QStringList missing = missingTables(QString::fromLatin1(DbConn1));
    if (!missing.isEmpty()) {
        out << "FAIL  the database lacks the tables: " << missing.join(u", ")
            << " (load db/schema.sql)" << Qt::endl;
        ++problems;
    } else {
        out << "ok    all required tables are present" << Qt::endl;
    }
    return problems ? 1 : 0;
}
