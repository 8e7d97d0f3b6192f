#pragma once

#include <QString>

class QSqlDatabase;
struct InstallationData;

// The database connections over TLS ([Database] TlsCa, TlsCert, TlsKey).
//
// Qt's QMYSQL driver passes a CA to the client library but has no option
// for checking the server's host name nor for refusing a server without
// TLS. The client library does both once MYSQL_OPT_SSL_VERIFY_SERVER_CERT
// and MYSQL_OPT_SSL_ENFORCE are set on the handle, so dbtls.cpp puts a
// mysql_real_connect of its own in front of the library's: a handle that
// was given a CA gets both options before the library sends anything.

// The QMYSQL connect options for the installation's TLS keys (empty
// without TlsCa), or nothing and why when they cannot be used.
bool dbTlsConnectOptions(const InstallationData &install, QString *options, QString *error);

// After a connection opened with a CA: true when its handle had the
// checks armed and the session runs encrypted; otherwise why not.
bool dbTlsSessionIsSecure(const QSqlDatabase &db, QString *error);
