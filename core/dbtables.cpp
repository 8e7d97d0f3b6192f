/*
 * Builds and runs, on DbConn1, the statement that creates the MyISAM dbpatch table when it does
 * not exist.
 */
#include "core/dbtables.h"

#include "core/session.h"
#include "core/sqlexec.h"

bool createDbpatchTable(QSqlError *error)
{
    // The pieces are joined with no spaces; the closing parenthesis and the quotes alone separate
    // the table options.
    const QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS dbpatch (")
        + QStringLiteral("codigo VARCHAR(8) NOT NULL DEFAULT '',")
        + QStringLiteral("posupd VARCHAR(2) NOT NULL DEFAULT '',")
        + QStringLiteral("db_cmd VARCHAR(800) NOT NULL DEFAULT '',")
        + QStringLiteral("estado VARCHAR(1) NOT NULL DEFAULT '',")
        + QStringLiteral("fecpro DATETIME NULL DEFAULT NULL,")
        + QStringLiteral("fecact DATETIME NULL DEFAULT NULL,")
        + QStringLiteral("usract VARCHAR(5) NOT NULL DEFAULT ''") + QStringLiteral(")")
        + QStringLiteral("COMMENT='Actualizaciones en Base de Datos'")
        + QStringLiteral("COLLATE='utf8_general_ci'") + QStringLiteral("ENGINE=myisam;");
    // No values are bound; error, when given, receives the server's error.
    return sqlExec(QString::fromLatin1(DbConn1), sql, {}, error);
}
