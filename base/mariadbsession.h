#pragma once

class QSqlDatabase;
struct st_mysql; // MYSQL of the client library

// The client library's session under an open connection of Qt's MariaDB
// driver; nullptr when the connection is closed or is not one.
st_mysql *mariadbSession(const QSqlDatabase &db);
