#include "core/nativestatement.h"

#include "base/mariadbsession.h"

#include <QSqlDriver>

#ifdef TALMENO_HAVE_MARIADB
#include "base/mariadbapi.h"

#include <vector>

namespace {

QSqlError statementError(const MariadbApi &api, MYSQL_STMT *stmt, const char *what)
{
    return QSqlError(QString::fromLatin1(what), QString::fromUtf8(api.stmt_error(stmt)),
                     QSqlError::StatementError, QString::number(api.stmt_errno(stmt)));
}

} // namespace

std::unique_ptr<NativeStatement> NativeStatement::prepare(const QSqlDatabase &db,
                                                          const QString &sql, QSqlError *error)
{
    MYSQL *session = mariadbSession(db);
    const MariadbApi *api = mariadbApi();
    if (!session || !api)
        return nullptr;
    MYSQL_STMT *stmt = api->stmt_init(session);
    if (!stmt)
        return nullptr;
    std::unique_ptr<NativeStatement> result(new NativeStatement);
    result->m_session = session;
    result->m_statement = stmt;
    const QByteArray text = sql.toUtf8();
    if (api->stmt_prepare(stmt, text.constData(), text.size()) != 0) {
        if (error)
            *error = statementError(*api, stmt, "QMYSQL: Unable to prepare statement");
        result->m_statement = nullptr;
        api->stmt_close(stmt);
        // A prepared statement the server refuses is an answer, not a missing driver.
        result->m_session = nullptr;
        return result;
    }
    return result;
}

NativeStatement::~NativeStatement()
{
    // The library forgets a closed session's statements but still owes their memory.
    // A statement exists only where the library was loaded.
    if (m_statement)
        mariadbApi()->stmt_close(static_cast<MYSQL_STMT *>(m_statement));
}

bool NativeStatement::belongsTo(const QSqlDatabase &db) const
{
    return m_statement && m_session == mariadbSession(db);
}

bool NativeStatement::exec(const QVariantList &values, QSqlError *error)
{
    auto *stmt = static_cast<MYSQL_STMT *>(m_statement);
    if (!stmt)
        return false;
    const MariadbApi &api = *mariadbApi();
    // Every value goes as text (the server converts, as for a quoted value)
    // or as NULL; a null QString is an empty text.
    std::vector<QByteArray> texts;
    texts.reserve(values.size());
    std::vector<MYSQL_BIND> binds(values.size());
    std::vector<my_bool> nulls(values.size(), 0);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &value = values[i];
        MYSQL_BIND &bind = binds[i];
        if (!value.isValid() || (value.isNull() && value.typeId() != QMetaType::QString)) {
            bind.buffer_type = MYSQL_TYPE_NULL;
            nulls[i] = 1;
            bind.is_null = &nulls[i];
            continue;
        }
        texts.push_back(value.toString().toUtf8());
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = const_cast<char *>(texts.back().constData());
        bind.buffer_length = texts.back().size();
    }
    if ((!binds.empty() && api.stmt_bind_param(stmt, binds.data()) != 0)
        || api.stmt_execute(stmt) != 0) {
        if (error)
            *error = statementError(api, stmt, "QMYSQL: Unable to execute statement");
        return false;
    }
    m_affected = qint64(api.stmt_affected_rows(stmt));
    // Statements run here return no rows; drop any the server sent.
    api.stmt_free_result(stmt);
    if (error)
        *error = QSqlError();
    return true;
}

std::optional<bool> sessionInTransaction(const QSqlDatabase &db)
{
    MYSQL *session = mariadbSession(db);
    const MariadbApi *api = mariadbApi();
    if (!session || !api)
        return std::nullopt;
    unsigned int status = 0;
    if (api->get_infov(session, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return std::nullopt;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

#else

std::unique_ptr<NativeStatement> NativeStatement::prepare(const QSqlDatabase &, const QString &,
                                                          QSqlError *)
{
    return nullptr;
}

NativeStatement::~NativeStatement() = default;

bool NativeStatement::belongsTo(const QSqlDatabase &) const
{
    return false;
}

bool NativeStatement::exec(const QVariantList &, QSqlError *)
{
    return false;
}

std::optional<bool> sessionInTransaction(const QSqlDatabase &)
{
    return std::nullopt;
}

#endif
