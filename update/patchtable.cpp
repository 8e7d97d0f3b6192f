#include "update/patchtable.h"

#include "base/connections.h"
#include "core/sqlexec.h"
#include "update/patchrecords.h"
#include "update/updatelog.h"

namespace {

// dbpatch.db_cmd as the table is declared.
constexpr int kDeclaredDbCmdWidth = 800;
// The encoded form of the longest record the readers accept: a byte read as
// Latin-1 may take two bytes in UTF-8, and EncodeText writes four characters
// per UTF-8 byte.
constexpr int kEncodedRecordWidth = kPatchRecordLimit * 2 * 4;

QString conn()
{
    return QString::fromLatin1(DbConn1);
}

} // namespace

bool upgradeDbpatchTable()
{
    QSqlError error;
    QSqlQuery shape = sqlSelect(conn(),
                                QStringLiteral("select t.engine, c.character_maximum_length "
                                               "from information_schema.tables t "
                                               "join information_schema.columns c "
                                               "on c.table_schema = t.table_schema "
                                               "and c.table_name = t.table_name "
                                               "where t.table_schema = database() "
                                               "and t.table_name = 'dbpatch' "
                                               "and c.column_name = 'db_cmd'"),
                                {}, &error);
    if (!shape.isActive() || !shape.next()) {
        qCWarning(lcUpdate).noquote() << "cannot read the shape of dbpatch:" << sqlErrorText(error);
        return false;
    }
    QStringList changes;
    // MyISAM would keep the marks of rows whose effects a rollback undid.
    if (shape.value(0).toString().compare(u"InnoDB", Qt::CaseInsensitive) != 0)
        changes << QStringLiteral("engine = InnoDB");
    if (shape.value(1).toLongLong() < kEncodedRecordWidth)
        changes << QStringLiteral("modify db_cmd varchar(%1) not null default ''")
                       .arg(kEncodedRecordWidth);

    QSqlQuery existing = sqlSelect(conn(), QStringLiteral("show index from dbpatch"), {}, &error);
    if (!existing.isActive()) {
        qCWarning(lcUpdate).noquote()
            << "cannot read the indexes of dbpatch:" << sqlErrorText(error);
        return false;
    }
    bool indexed = false;
    bool keyed = false;
    while (existing.next()) {
        // Key_name: a cluster replicates rows only of a table with a key.
        if (existing.value(2).toString() == u"PRIMARY")
            keyed = true;
        // Seq_in_index and Column_name: any index led by codigo serves.
        if (existing.value(3).toInt() == 1
            && existing.value(4).toString().compare(u"codigo", Qt::CaseInsensitive) == 0)
            indexed = true;
    }
    if (!indexed)
        changes << QStringLiteral("add index dbpatch_codpos (codigo, posupd)");
    // A key of its own: two rows may carry the same code and position.
    if (!keyed)
        changes << QStringLiteral("add column idpatch bigint not null auto_increment primary key");

    if (changes.isEmpty())
        return true;
    if (!sqlExec(conn(),
                 QStringLiteral("alter table dbpatch ") + changes.join(QStringLiteral(", ")), {},
                 &error)) {
        qCWarning(lcUpdate).noquote() << "dbpatch stays as it is:" << sqlErrorText(error);
        return false;
    }
    return true;
}

// The width of db_cmd as the table stands.
int dbpatchCommandWidth()
{
    QSqlQuery query = sqlSelect(conn(),
                                QStringLiteral("select character_maximum_length "
                                               "from information_schema.columns "
                                               "where table_schema = database() "
                                               "and table_name = 'dbpatch' "
                                               "and column_name = 'db_cmd'"));
    if (query.isActive() && query.next() && query.value(0).toInt() > 0)
        return query.value(0).toInt();
    return kDeclaredDbCmdWidth;
}

