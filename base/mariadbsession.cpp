/*
 * Takes the client-library session pointer out of the QVariant that Qt's driver returns as its
 * handle, after checking that the connection is open and the type name matches; builds without
 * TALMENO_HAVE_MARIADB always get nullptr.
 */
#include "base/mariadbsession.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#ifdef TALMENO_HAVE_MARIADB
#include <mysql.h>
#endif

st_mysql *mariadbSession(const QSqlDatabase &db)
{
#ifdef TALMENO_HAVE_MARIADB
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // Qt names the type by the struct MYSQL stands for.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "MYSQL*") != 0
            && qstrcmp(handle.typeName(), "st_mysql*") != 0))
        return nullptr;
    return *static_cast<MYSQL *const *>(handle.constData());
#else
    Q_UNUSED(db);
    return nullptr;
#endif
}
