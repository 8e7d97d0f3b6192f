/*
 * Loads the MariaDB client library at run time and fills MariadbApi with the functions the program
 * calls directly. loadMariadbApi loads any named file and resolves the functions, committing the
 * table only when all of them were found. mariadbApi runs it once for mariadbLibraryName and keeps
 * either the filled table or nullptr for the life of the process.
 */
#include "base/mariadbapi.h"

#include "base/baselog.h"
#include "base/libraryfunction.h"

#include <QLibrary>

QString mariadbLibraryName()
{
    return QStringLiteral("libmariadb.so.3");
}

bool loadMariadbApi(const QString &fileName, MariadbApi *api, QString *error)
{
    // Never unloaded: the driver's sessions live in it until the process ends.
    // Resolving through the library's own handle reaches its functions, not
    // the program's mysql_real_connect in front of them (base/dbtls.cpp).
    QLibrary library(fileName);
    // Resolves every symbol at load time, so a library whose own dependencies are incomplete fails
    // in load() rather than at its first call.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        if (error)
            *error = library.errorString();
        return false;
    }
    // Filled locally and copied to *api only after the last function resolves, so on failure the
    // caller's table is left as it was.
    MariadbApi loaded;
    if (!resolveFunction(library, "mysql_real_connect", &loaded.real_connect, error)
        || !resolveFunction(library, "mysql_get_optionv", &loaded.get_optionv, error)
        || !resolveFunction(library, "mysql_optionsv", &loaded.optionsv, error)
        || !resolveFunction(library, "mysql_get_ssl_cipher", &loaded.get_ssl_cipher, error)
        || !resolveFunction(library, "mariadb_get_infov", &loaded.get_infov, error)
        || !resolveFunction(library, "mysql_stmt_init", &loaded.stmt_init, error)
        || !resolveFunction(library, "mysql_stmt_prepare", &loaded.stmt_prepare, error)
        || !resolveFunction(library, "mysql_stmt_bind_param", &loaded.stmt_bind_param, error)
        || !resolveFunction(library, "mysql_stmt_execute", &loaded.stmt_execute, error)
        || !resolveFunction(library, "mysql_stmt_affected_rows", &loaded.stmt_affected_rows, error)
        || !resolveFunction(library, "mysql_stmt_free_result", &loaded.stmt_free_result, error)
        || !resolveFunction(library, "mysql_stmt_result_metadata", &loaded.stmt_result_metadata, error)
        || !resolveFunction(library, "mysql_stmt_bind_result", &loaded.stmt_bind_result, error)
        || !resolveFunction(library, "mysql_stmt_fetch", &loaded.stmt_fetch, error)
        || !resolveFunction(library, "mysql_stmt_fetch_column", &loaded.stmt_fetch_column, error)
        || !resolveFunction(library, "mysql_free_result", &loaded.free_result, error)
        || !resolveFunction(library, "mysql_stmt_close", &loaded.stmt_close, error)
        || !resolveFunction(library, "mysql_stmt_errno", &loaded.stmt_errno, error)
        || !resolveFunction(library, "mysql_stmt_error", &loaded.stmt_error, error)) {
        library.unload();
        return false;
    }
    *api = loaded;
    return true;
}

const MariadbApi *mariadbApi()
{
    // A function-local static is initialised once even with concurrent callers, so the load and
    // its warning happen once; a failure is kept as nullptr and never retried.
    static const MariadbApi *const api = []() -> const MariadbApi * {
        // Static so that the returned pointer stays valid until the process ends.
        static MariadbApi loaded;
        QString error;
        if (!loadMariadbApi(mariadbLibraryName(), &loaded, &error)) {
            qCWarning(lcBase).noquote() << "the database client library cannot be loaded:" << error;
            return nullptr;
        }
        return &loaded;
    }();
    return api;
}
