/*
 * Runs prepared SQL directly through the MariaDB client library on the session beneath a QMYSQL
 * connection. prepare creates a statement on that session. exec binds each parameter as text or
 * NULL and executes; for a read, fetchRows pulls the rows as text and valueOf types each value
 * from its column's metadata. belongsTo checks that a kept statement still matches the
 * connection's current session before reuse. In a build without the client library every entry
 * point returns null, false or empty.
 */
#include "core/nativestatement.h"

#include "base/mariadbsession.h"

#include "core/corelog.h"

#include <QDateTime>
#include <QSqlDriver>

#ifdef TALMENO_HAVE_MARIADB
#include "base/mariadbapi.h"

#include <vector>

namespace {

constexpr unsigned int kBinaryCharset = 63;
// What a column's buffer holds before a longer value asks for more.
constexpr unsigned long kFirstBufferBytes = 256;

QSqlError statementError(const MariadbApi &api, MYSQL_STMT *stmt, const char *what)
{
    return QSqlError(QString::fromLatin1(what), QString::fromUtf8(api.stmt_error(stmt)),
                     QSqlError::StatementError, QString::number(api.stmt_errno(stmt)));
}

QDateTime dateTimeOf(const QByteArray &text)
{
    // "2026-12-13 23:10:00[.ffffff]"; a zero date is no date.
    QByteArray iso = text;
    // Index 10 is the separator after the ten-character date: "2026-12-13 23:10:00" becomes
    // "2026-12-13T23:10:00". Text that does not parse gives an invalid QDateTime.
    if (iso.size() > 10 && iso[10] == ' ')
        iso[10] = 'T';
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// A column's value, sent as text by the client library, as Qt's driver would
// type it.
QVariant valueOf(const MYSQL_FIELD &field, const QByteArray &text)
{
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        // Unsigned columns go through toULongLong so values above the signed 64-bit range survive;
        // text that fails to parse gives 0.
        if (field.flags & UNSIGNED_FLAG)
            return QVariant(text.toULongLong());
        return QVariant(text.toLongLong());
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return QVariant(text.toDouble());
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return QVariant(QDate::fromString(QString::fromLatin1(text), Qt::ISODate));
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return QVariant(dateTimeOf(text));
    case MYSQL_TYPE_TIME:
        return QVariant(QTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs));
    default:
        // A column whose charset number equals kBinaryCharset stays raw bytes; every other column
        // in this branch is decoded as UTF-8.
        if (field.charsetnr == kBinaryCharset)
            return QVariant(text);
        return QVariant(QString::fromUtf8(text));
    }
}

QMetaType typeOf(const MYSQL_FIELD &field)
{
    // The empty text only serves to learn which variant type valueOf picks, so a NULL column gets
    // a typed null.
    return valueOf(field, QByteArray()).metaType();
}

// Reads the rows of the read stmt has just run, one at a time from the
// connection: a value longer than the column's buffer is fetched again by
// its length, up to NativeStatement::kMaxValueBytes.
bool fetchRows(const MariadbApi &api, MYSQL_STMT *stmt, SqlRows *rows, QSqlError *error)
{
    MYSQL_RES *meta = api.stmt_result_metadata(stmt);
    if (!meta)
        return true; // not a read: no rows
    const unsigned int columns = meta->field_count;
    const MYSQL_FIELD *fields = meta->fields;
    // Each column gets a 256-byte buffer plus its own length, null and truncation slots. The
    // library writes into these through the bind pointers, so the vectors must outlive every
    // fetch.
    std::vector<MYSQL_BIND> binds(columns);
    std::vector<QByteArray> buffers(columns, QByteArray(kFirstBufferBytes, Qt::Uninitialized));
    std::vector<unsigned long> lengths(columns, 0);
    std::vector<my_bool> nulls(columns, 0);
    std::vector<my_bool> cut(columns, 0);
    for (unsigned int c = 0; c < columns; ++c) {
        MYSQL_BIND &bind = binds[c];
        // Every column is requested as a string; the library converts numbers and dates to text
        // and valueOf types them back.
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = buffers[c].data();
        bind.buffer_length = kFirstBufferBytes;
        bind.length = &lengths[c];
        bind.is_null = &nulls[c];
        bind.error = &cut[c];
    }
    bool ok = api.stmt_bind_result(stmt, binds.data()) == 0;
    while (ok) {
        const int fetched = api.stmt_fetch(stmt);
        if (fetched == MYSQL_NO_DATA)
            break;
        // MYSQL_DATA_TRUNCATED is accepted because any value longer than its buffer raises it;
        // such values are fetched again below.
        if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) {
            ok = false;
            break;
        }
        QVariantList row;
        row.reserve(columns);
        for (unsigned int c = 0; c < columns; ++c) {
            if (nulls[c]) {
                row << QVariant(typeOf(fields[c]));
                continue;
            }
            QByteArray text;
            // lengths holds the value's full length even when the buffer was too small. Example:
            // for a 300-byte value the buffer holds only 256 bytes, so the else branch fetches it
            // again.
            if (lengths[c] <= kFirstBufferBytes) {
                text = QByteArray(buffers[c].constData(), qsizetype(lengths[c]));
            } else {
                // Worked: a 3,000,000-byte value gives size 1,048,576 (1 << 20), a warning, and
                // only that many bytes kept.
                const qsizetype size = qMin(qsizetype(lengths[c]), NativeStatement::kMaxValueBytes);
                if (qsizetype(lengths[c]) > size)
                    qCWarning(lcSql).noquote() << "a value of" << lengths[c] << "bytes in column"
                                               << fields[c].name << "is cut to" << size;
                text = QByteArray(size, Qt::Uninitialized);
                unsigned long length = 0;
                MYSQL_BIND whole {};
                whole.buffer_type = MYSQL_TYPE_STRING;
                whole.buffer = text.data();
                whole.buffer_length = static_cast<unsigned long>(size);
                whole.length = &length;
                // This fetches only column c of the current row again, from offset 0, into the
                // larger buffer.
                if (api.stmt_fetch_column(stmt, &whole, c, 0) != 0) {
                    ok = false;
                    break;
                }
            }
            row << valueOf(fields[c], text);
        }
        // A row whose second fetch failed is not appended, and the loop stops with ok false.
        if (ok)
            rows->append(row);
    }
    // Once stmt_result_metadata succeeded, the metadata is freed on both the success and failure
    // paths.
    api.free_result(meta);
    if (!ok && error)
        *error = statementError(api, stmt, "QMYSQL: Unable to fetch data");
    return ok;
}

} // namespace

std::unique_ptr<NativeStatement> NativeStatement::prepare(const QSqlDatabase &db,
                                                          const QString &sql, QSqlError *error)
{
    MYSQL *session = mariadbSession(db);
    const MariadbApi *api = mariadbApi();
    // Null here tells the caller that no native statement is possible, unlike a refused prepare
    // below, which returns an object.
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
        // The returned object has no statement, so exec returns false and belongsTo is false.
        // Clearing m_statement before stmt_close keeps the destructor from closing the statement a
        // second time.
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

// An object from a refused prepare has a null m_statement and so never belongs to any connection.
bool NativeStatement::belongsTo(const QSqlDatabase &db) const
{
    // The library detaches a session's statements when it closes it.
    return m_statement && m_session == mariadbSession(db)
        && static_cast<MYSQL_STMT *>(m_statement)->mysql == m_session;
}

bool NativeStatement::exec(const QVariantList &values, QSqlError *error, SqlRows *rows)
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
        // An invalid variant, or a null of any type but QString, binds as NULL.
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
    // stmt_bind_param is skipped for a statement with no parameters; a failure of either call is
    // reported as an execute failure.
    if ((!binds.empty() && api.stmt_bind_param(stmt, binds.data()) != 0)
        || api.stmt_execute(stmt) != 0) {
        if (error)
            *error = statementError(api, stmt, "QMYSQL: Unable to execute statement");
        return false;
    }
    m_affected = qint64(api.stmt_affected_rows(stmt));
    // Without rows, the fetch is skipped and counts as a success.
    const bool fetched = !rows || fetchRows(api, stmt, rows, error);
    // Rows nobody asked for (or left after a failure) are dropped.
    api.stmt_free_result(stmt);
    if (!fetched) {
        // rows is emptied, including anything it held before the call, so a failed read returns no
        // rows.
        rows->clear();
        return false;
    }
    // On success, a caller's error is reset to no error.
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
    // If the status cannot be read, the answer is empty rather than false.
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

bool NativeStatement::exec(const QVariantList &, QSqlError *, SqlRows *)
{
    return false;
}

std::optional<bool> sessionInTransaction(const QSqlDatabase &)
{
    return std::nullopt;
}

#endif
