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
// One name per database on the server: two suites on one server do not block each other.
const QString kLockName = QStringLiteral("CONCAT('talmeno.dbpatch.', MD5(DATABASE()))");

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
    while (existing.next()) {
        // Seq_in_index and Column_name: any index led by codigo serves.
        if (existing.value(3).toInt() == 1
            && existing.value(4).toString().compare(u"codigo", Qt::CaseInsensitive) == 0)
            indexed = true;
    }
    if (!indexed)
        changes << QStringLiteral("add index dbpatch_codpos (codigo, posupd)");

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

PatchLock::~PatchLock()
{
    release();
}

PatchLock::Outcome PatchLock::tryAcquire(QString *why)
{
    if (m_held)
        return Acquired;
    QSqlError error;
    QSqlQuery query =
        sqlSelect(conn(), QStringLiteral("select get_lock(%1, 0)").arg(kLockName), {}, &error);
    if (!query.isActive() || !query.next()) {
        if (why)
            *why = QStringLiteral("cannot ask for the patch lock: ") + sqlErrorText(error);
        return Failed;
    }
    if (query.value(0).isNull()) {
        if (why)
            *why = QStringLiteral("the server could not grant the patch lock (GET_LOCK gave NULL)");
        return Failed;
    }
    if (query.value(0).toInt() != 1)
        return HeldElsewhere;
    m_held = true;
    // The lock lives in this session: a reopened connection would not hold it.
    holdSession(conn());
    return Acquired;
}

void PatchLock::release()
{
    if (!m_held)
        return;
    m_held = false;
    if (!sqlSelect(conn(), QStringLiteral("select release_lock(%1)").arg(kLockName)).isActive())
        qCWarning(lcUpdate) << "the patch lock was not released; it goes with the connection";
    releaseSession(conn());
}
