#include "base/connections.h"

#include "base/baselog.h"
#include "base/dbtls.h"
#ifdef TALMENO_HAVE_MARIADB
#include "base/mariadbapi.h"
#endif
#include "base/textcodec.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

#include <future>

namespace {

bool openOne(const QString &name, const InstallationData &install, const QString &password,
             ErrInfoRecord &err)
{
    QSqlDatabase db = QSqlDatabase::contains(name)
        ? QSqlDatabase::database(name, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    if (!db.isValid()) {
        err.ErrNum = OpenConnectionsFailed;
        err.SysErr = 0;
        err.ErrDesc = QStringLiteral("the QMYSQL driver of Qt SQL is not installed");
        qCWarning(lcBase).noquote() << err.ErrDesc;
        return false;
    }
    if (db.isOpen())
        db.close();
    db.setHostName(install.dbHost);
    db.setPort(install.dbPort);
    db.setDatabaseName(install.dbName);
    db.setUserName(install.dbUser);
    db.setPassword(password);
    // Without read and write time-outs a server that stops answering holds
    // the program (and its tray) for as long as it stays silent. Reopening a
    // lost connection keeps within the time-out too.
    const int timeout = install.dbTimeoutSeconds;
    QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;"
                                     "MYSQL_OPT_WRITE_TIMEOUT=%2")
                          .arg(qBound(1, timeout, kConnectTimeoutSeconds))
                          .arg(timeout);
    const auto refuse = [&](int nativeCode, const QString &reason) {
        err.ErrNum = OpenConnectionsFailed;
        err.SysErr = nativeCode;
        err.ErrDesc = reason;
        qCWarning(lcBase).noquote() << "cannot open database connection" << name << "to"
                                    << install.dbUser + u'@' + install.dbHost + u':'
                                           + QString::number(install.dbPort) + u'/'
                                           + install.dbName
                                    << ":" << reason;
        return false;
    };
    QString tlsOptions;
    QString tlsError;
    if (!dbTlsConnectOptions(install, &tlsOptions, &tlsError))
        return refuse(0, tlsError);
    if (!tlsOptions.isEmpty())
        options += u';' + tlsOptions;
    db.setConnectOptions(options);
    if (!db.open()) {
        const QSqlError error = db.lastError();
        return refuse(error.nativeErrorCode().toInt(), error.text());
    }
    // The client library refuses these itself; this only catches a build
    // where its checks were not armed.
    if (!tlsOptions.isEmpty() && !dbTlsSessionIsSecure(db, &tlsError)) {
        db.close();
        return refuse(0, tlsError);
    }
    return true;
}

// The driver made ahead of time stays registered under this name until the
// program ends: the last driver to go unloads the client library, which the
// next one would have to load again.
constexpr char kPreloadConnection[] = "talmeno.driver-preload";

std::future<void> &preload()
{
    static std::future<void> loading;
    return loading;
}

void waitForPreload()
{
    if (preload().valid())
        preload().get();
}

} // namespace

void finishDatabaseDriverPreload()
{
    waitForPreload();
}

void preloadDatabaseDriver()
{
    if (preload().valid() || QSqlDatabase::contains(QString::fromLatin1(kPreloadConnection)))
        return;
    preload() = std::async(std::launch::async, [] {
#ifdef TALMENO_HAVE_MARIADB
        // The client library and OpenSSL, kept out of the program's start.
        mariadbApi();
#endif
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"),
                                                    QString::fromLatin1(kPreloadConnection));
        // This thread ends here; the driver lives on with the program.
        if (db.driver() && QCoreApplication::instance())
            db.driver()->moveToThread(QCoreApplication::instance()->thread());
    });
}

qint16 OpenConnections(const QString &conn1, const QString &conn2, const QString &conn3,
                       const QString &conn4, SysInfoRecord &sys, ErrInfoRecord &err)
{
    return OpenNamedConnections({conn1, conn2, conn3, conn4}, sys, err);
}

qint16 OpenNamedConnections(const QStringList &names, SysInfoRecord &sys, ErrInfoRecord &err)
{
    waitForPreload();
    bool decoded = false;
    const QString password = DecodeText(sys.install.dbPasswordEncoded, &decoded);
    if (!decoded) {
        err.ErrNum = OpenConnectionsFailed;
        err.SysErr = 0;
        err.ErrDesc = QStringLiteral("[Database] Password is not in the encoded form "
                                     "(use: talbase encode PASSWORD)");
        qCWarning(lcBase).noquote() << err.ErrDesc;
        return 1;
    }
    // Stop at the first failure: a server that is down would otherwise cost
    // the connect time-out once per connection.
    for (const QString &name : names) {
        if (!openOne(name, sys.install, password, err))
            return 1;
    }
    return 0;
}
