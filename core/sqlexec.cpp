/*
 * Runs SQL on named Qt connections and tries a statement once more when its connection was lost.
 * Shared state is kept per connection under one mutex: the hold counts, the set of lost
 * connections and a reopen count. Each thread also keeps flags for its present tick. Every entry
 * point (the free functions, SqlStatement::run and transactionCall) first checks tickGaveUp, then
 * takes the connection through sessionDatabase and runs the statement. On failure, reopenAfter
 * decides whether to reopen and run it once more. SqlStatement keeps its prepared statement only
 * while the connection's reopen count is unchanged.
 */
#include "core/sqlexec.h"

#include "core/corelog.h"
#include "core/nativestatement.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlRecord>

#include <functional>

namespace {

// Client errors of a connection that is gone.
constexpr int kServerGoneAway = 2006; // CR_SERVER_GONE_ERROR
constexpr int kServerLost = 2013; // CR_SERVER_LOST
constexpr int kDeadlock = 1213; // on a cluster also a certification conflict
constexpr int kLockWaitTimeout = 1205;

// How run reports a failure. WithText logs the statement. WithoutText logs only the error, with
// any quoted command cut out. ConflictAtDebug logs a deadlock or lock wait time-out at debug and
// any other failure like WithText.
enum class Logging { WithText, WithoutText, ConflictAtDebug };

// The present tick of this thread (see SqlTickScope).
thread_local bool t_inTick = false;
// Set by noteTimeout; read by tickGaveUp and SqlTickScope::timedOut; saved and restored by each
// SqlTickScope.
thread_local bool t_tickTimedOut = false;

// Outside a tick a time-out is not remembered, so statements run outside any SqlTickScope are
// always sent.
void noteTimeout()
{
    if (t_inTick)
        t_tickTimedOut = true;
}

// Fails a statement without sending it once its tick has timed out.
bool tickGaveUp(const QString &connection, QSqlError *failure)
{
    // Both flags are needed: an inner SqlTickScope clears the outer tick's time-out, so only the
    // present tick's own time-outs count.
    if (!t_inTick || !t_tickTimedOut)
        return false;
    qCDebug(lcSql).noquote() << "statement not sent on" << connection
                             << ": an earlier one of this tick timed out";
    *failure = QSqlError(QStringLiteral("not sent"),
                         QStringLiteral("an earlier statement of this tick timed out"),
                         QSqlError::ConnectionError);
    return true;
}

// Shared by all threads and keyed by connection name. Each helper below holds the mutex for a
// single read or write.
struct SessionState
{
    QMutex mutex;
    // Nesting count of holdSession calls. Its entry is removed when the count falls to zero, so a
    // missing key means not held.
    QHash<QString, int> holds;
    QSet<QString> lost; // lost and not yet reopened
    // A missing key reads as 0. reopen raises it before it tries to open, whether or not the open
    // then succeeds.
    QHash<QString, int> generation; // how often each connection was reopened
};

SessionState &sessions()
{
    static SessionState state;
    return state;
}

bool isHeld(const QString &connection)
{
    SessionState &s = sessions();
    QMutexLocker lock(&s.mutex);
    return s.holds.value(connection) > 0;
}

void setLost(const QString &connection, bool lost)
{
    SessionState &s = sessions();
    QMutexLocker lock(&s.mutex);
    if (lost)
        s.lost.insert(connection);
    else
        s.lost.remove(connection);
}

bool wasLost(const QString &connection)
{
    SessionState &s = sessions();
    QMutexLocker lock(&s.mutex);
    return s.lost.contains(connection);
}

int generation(const QString &connection)
{
    SessionState &s = sessions();
    QMutexLocker lock(&s.mutex);
    return s.generation.value(connection);
}

bool connectionLost(const QSqlError &error)
{
    // nativeErrorCode is text: an empty or non-numeric code gives 0, which matches neither code.
    const int code = error.nativeErrorCode().toInt();
    return code == kServerGoneAway || code == kServerLost;
}

// A time-out set on db, in milliseconds; 0 when none is set.
qint64 timeoutMs(const QSqlDatabase &db, const QRegularExpression &option)
{
    // Only the first match counts. For example "MYSQL_OPT_READ_TIMEOUT=30" gives 30 × 1000 = 30000
    // ms.
    const QRegularExpressionMatch match = option.match(db.connectOptions());
    return match.hasMatch() ? match.captured(1).toLongLong() * 1000 : 0;
}

qint64 readTimeoutMs(const QSqlDatabase &db)
{
    static const QRegularExpression option(QStringLiteral("MYSQL_OPT_READ_TIMEOUT=(\\d+)"));
    return timeoutMs(db, option);
}

qint64 connectTimeoutMs(const QSqlDatabase &db)
{
    static const QRegularExpression option(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=(\\d+)"));
    return timeoutMs(db, option);
}

// Binds by position, so values[i] goes to the i-th placeholder of the prepared statement.
bool bindAndExec(QSqlQuery &query, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values[i];
        // The suite writes every text between quotes: a null QString is
        // an empty text, not SQL NULL. Pass QVariant() for NULL.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.bindValue(i, QStringLiteral(""));
        else
            query.bindValue(i, value);
    }
    return query.exec();
}

bool attempt(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    query.setForwardOnly(true);
    if (values.isEmpty()) {
        // Some statements (SHOW, DDL) cannot be prepared by the server.
        return query.exec(sql);
    }
    // When prepare fails, bindAndExec is skipped and query.lastError holds the prepare error. run
    // then hands that error to reopenAfter.
    return query.prepare(sql) && bindAndExec(query, values);
}

// Counts the attempt in generation before opening. A failed open counts as a tick time-out when it
// came within 100 ms of the connect time-out. With a 10 s time-out, a failure after 9950 ms counts
// (9950 + 100 ≥ 10000); one after 2000 ms does not. The result updates the lost set, so
// sessionDatabase tries a failed reopen again on the next statement.
bool reopen(QSqlDatabase &db, const QString &connection)
{
    db.close();
    {
        SessionState &s = sessions();
        QMutexLocker lock(&s.mutex);
        ++s.generation[connection];
    }
    QElapsedTimer clock;
    clock.start();
    const bool opened = db.open();
    const qint64 timeout = connectTimeoutMs(db);
    if (!opened && timeout > 0 && clock.elapsed() + 100 >= timeout)
        noteTimeout();
    if (opened) {
        setLost(connection, false);
        qCInfo(lcSql).noquote() << "connection" << connection << "reopened";
        return true;
    }
    setLost(connection, true);
    qCWarning(lcSql).noquote() << "connection" << connection
                               << "cannot be reopened:" << db.lastError().text();
    return false;
}

// Whether a statement that failed with error is to be run once more on a
// reopened connection; reopens it when so. clock ran from the statement's start.
bool reopenAfter(const QSqlError &error, QSqlDatabase &db, const QString &connection,
                 const QElapsedTimer &clock)
{
    if (!connectionLost(error))
        return false;
    const qint64 timeout = readTimeoutMs(db);
    // With a 30 s read time-out, 29950 ms elapsed is stalled. A time-out of 0, where no option is
    // set, is never stalled.
    const bool stalled = timeout > 0 && clock.elapsed() + 100 >= timeout;
    // Noted before the hold check, so a stall on a held connection still stops the rest of the
    // tick.
    if (stalled)
        noteTimeout();
    if (isHeld(connection)) {
        qCWarning(lcSql).noquote()
            << "connection" << connection << "lost inside a transaction or lock; not reopened";
        return false;
    }
    if (stalled) {
        // Trying again would double the wait, and the server may have run it.
        qCWarning(lcSql).noquote()
            << "the server did not answer on" << connection << "within" << timeout / 1000 << "s";
        // Not reopened now. sessionDatabase reopens it before a later statement if it is not held
        // then.
        setLost(connection, true);
        return false;
    }
    return reopen(db, connection);
}

QSqlDatabase sessionDatabase(const QString &connection)
{
    // The false argument keeps Qt from opening it here. A closed connection that is not in the
    // lost set is returned as it is.
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    // A connection that could not be reopened earlier gets another chance.
    if (!db.isOpen() && db.isValid() && wasLost(connection) && !isHeld(connection))
        reopen(db, connection);
    return db;
}

// Shared path of the free functions. When the tick gave up, query is reset to an inactive
// QSqlQuery, so sqlSelect's caller sees an inactive query. The clock starts only after
// sessionDatabase, so time spent on a reopen there is not counted against the read time-out.
bool run(QSqlQuery &query, const QString &connection, const QString &sql,
         const QVariantList &values, QSqlError *error, Logging logging)
{
    QSqlError notSent;
    if (tickGaveUp(connection, &notSent)) {
        query = QSqlQuery();
        if (error)
            *error = notSent;
        return false;
    }
    QSqlDatabase db = sessionDatabase(connection);
    QElapsedTimer clock;
    clock.start();
    query = QSqlQuery(db);
    bool ok = attempt(query, sql, values);
    if (!ok && reopenAfter(query.lastError(), db, connection, clock)) {
        // A fresh query on the reopened db. The first one was made on the session that was closed.
        query = QSqlQuery(db);
        ok = attempt(query, sql, values);
    }
    // Empty on success, so *error is cleared as well.
    const QSqlError failure = ok ? QSqlError() : query.lastError();
    const int code = failure.nativeErrorCode().toInt();
    // Only these two codes are moved to debug. Any other failure of a contended statement is still
    // logged as a warning with its text.
    if (!ok && logging == Logging::ConflictAtDebug
        && (code == kDeadlock || code == kLockWaitTimeout)) {
        qCDebug(lcSql).noquote() << "statement lost to another session on" << connection << ":"
                                 << failure.text() << "|" << sql;
    } else if (!ok) {
        if (logging != Logging::WithoutText)
            qCWarning(lcSql).noquote()
                << "statement failed on" << connection << ":" << failure.text() << "|" << sql;
        else
            qCWarning(lcSql).noquote()
                << "command failed on" << connection << ":" << withoutQuotedCommand(failure.text());
    }
    if (error)
        *error = failure;
    return ok;
}

// Runs one of the transaction calls of db, once more after a lost connection
// when retry allows it.
bool transactionCall(const QString &connection, const char *what, bool retry,
                     const std::function<bool(QSqlDatabase &)> &call, QSqlError *error)
{
    QSqlError notSent;
    if (tickGaveUp(connection, &notSent)) {
        if (error)
            *error = notSent;
        return false;
    }
    QSqlDatabase db = sessionDatabase(connection);
    QElapsedTimer clock;
    clock.start();
    // A transaction call reports its error on db, so the retry check reads db.lastError.
    bool ok = call(db);
    // retry is false for commit and rollback, and for a begin on a held session, because a reopen
    // would lose the session's open state.
    if (!ok && retry && reopenAfter(db.lastError(), db, connection, clock))
        ok = call(db);
    const QSqlError failure = ok ? QSqlError() : db.lastError();
    if (!ok)
        qCWarning(lcSql).noquote() << what << "failed on" << connection << ":" << failure.text();
    if (error)
        *error = failure;
    return ok;
}

} // namespace

bool sqlExec(const QString &connection, const QString &sql, const QVariantList &values,
             QSqlError *error)
{
    QSqlQuery query;
    return run(query, connection, sql, values, error, Logging::WithText);
}

int sqlExecCount(const QString &connection, const QString &sql, const QVariantList &values,
                 QSqlError *error)
{
    QSqlQuery query;
    if (!run(query, connection, sql, values, error, Logging::WithText))
        return -1;
    // Read only after a successful run. On failure the caller gets -1 without touching the query.
    return query.numRowsAffected();
}

int sqlExecCountContended(const QString &connection, const QString &sql, const QVariantList &values,
                          QSqlError *error)
{
    QSqlQuery query;
    if (!run(query, connection, sql, values, error, Logging::ConflictAtDebug))
        return -1;
    return query.numRowsAffected();
}

QSqlQuery sqlSelect(const QString &connection, const QString &sql, const QVariantList &values,
                    QSqlError *error)
{
    QSqlQuery query;
    // The query is returned even on failure, and it is then inactive.
    run(query, connection, sql, values, error, Logging::WithText);
    return query;
}

bool sqlExecCommand(const QString &connection, const QString &command, QSqlError *error)
{
    QSqlQuery query;
    // The empty value list makes attempt send the text through exec unprepared.
    return run(query, connection, command, {}, error, Logging::WithoutText);
}

SqlStatement::SqlStatement(const QString &connection, const QString &sql)
    : m_connection(connection)
    , m_sql(sql)
{
}

SqlStatement::~SqlStatement() = default;

// Prepares again when the connection's generation has changed since the last prepare, or when the
// native statement belongs to another db. For example, a statement prepared at generation 0 is
// prepared anew once a reopen raises it to 1. NativeStatement::prepare comes first. A native
// object not tied to db counts as a refusal; a null one falls back to a forward-only QSqlQuery.
// m_preparedOn is set only after a successful prepare, so a failed one is tried again on the next
// run.
bool SqlStatement::runOnce(QSqlDatabase &db, const QVariantList &values, SqlRows *rows,
                           QSqlError *failure)
{
    if (m_preparedOn != generation(m_connection) || (m_native && !m_native->belongsTo(db))) {
        m_preparedOn = -1;
        m_native.reset();
        m_query = QSqlQuery();
        m_native = NativeStatement::prepare(db, m_sql, failure);
        if (m_native && !m_native->belongsTo(db)) {
            m_native.reset(); // the server refused it; *failure says why
            return false;
        }
        if (!m_native) {
            m_query = QSqlQuery(db);
            m_query.setForwardOnly(true);
            if (!m_query.prepare(m_sql)) {
                *failure = m_query.lastError();
                return false;
            }
        }
        m_preparedOn = generation(m_connection);
    }
    if (m_native) {
        if (!m_native->exec(values, failure, rows))
            return false;
        // On the native path, rows are filled by NativeStatement::exec itself.
        m_affected = m_native->affectedRows();
        return true;
    }
    if (!bindAndExec(m_query, values)) {
        *failure = m_query.lastError();
        return false;
    }
    m_affected = m_query.numRowsAffected();
    // Each string or byte array longer than kMaxValueBytes is cut to its first kMaxValueBytes
    // characters or bytes.
    if (rows) {
        const int columns = m_query.record().count();
        while (m_query.next()) {
            QVariantList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                QVariant value = m_query.value(c);
                // The same cut as the client library's path.
                if (value.typeId() == QMetaType::QString
                    && value.toString().size() > NativeStatement::kMaxValueBytes)
                    value = value.toString().left(NativeStatement::kMaxValueBytes);
                else if (value.typeId() == QMetaType::QByteArray
                         && value.toByteArray().size() > NativeStatement::kMaxValueBytes)
                    value = value.toByteArray().left(NativeStatement::kMaxValueBytes);
                row << value;
            }
            rows->append(row);
        }
    }
    // Releases the result set but keeps the prepared statement for the next run.
    m_query.finish();
    return true;
}

// rows are cleared before the second attempt, so it does not append to the rows of the first. They
// are cleared again on failure, so the caller never sees partial rows.
bool SqlStatement::run(const QVariantList &values, SqlRows *rows, QSqlError *error)
{
    QSqlError notSent;
    if (tickGaveUp(m_connection, &notSent)) {
        if (rows)
            rows->clear();
        if (error)
            *error = notSent;
        return false;
    }
    QSqlDatabase db = sessionDatabase(m_connection);
    QElapsedTimer clock;
    clock.start();
    QSqlError failure;
    bool ok = runOnce(db, values, rows, &failure);
    // failure here may come from either prepare or execution in runOnce; either can cause a
    // reopen.
    if (!ok && reopenAfter(failure, db, m_connection, clock)) {
        failure = QSqlError();
        if (rows)
            rows->clear();
        ok = runOnce(db, values, rows, &failure);
    }
    if (ok) {
        failure = QSqlError();
    } else {
        if (rows)
            rows->clear();
        qCWarning(lcSql).noquote()
            << "statement failed on" << m_connection << ":" << failure.text() << "|" << m_sql;
    }
    if (error)
        *error = failure;
    return ok;
}

bool SqlStatement::exec(const QVariantList &values, QSqlError *error)
{
    // A null rows pointer means no result rows are gathered.
    return run(values, nullptr, error);
}

bool SqlStatement::select(const QVariantList &values, SqlRows *rows, QSqlError *error)
{
    // rows must not be null. It is cleared even when run gives up without sending.
    rows->clear();
    return run(values, rows, error);
}

// Saves the outer tick's flags and starts a fresh tick. A nested scope neither inherits the outer
// time-out nor leaves its own behind once it ends.
SqlTickScope::SqlTickScope()
    : m_outerInTick(t_inTick)
    , m_outerTimedOut(t_tickTimedOut)
{
    t_inTick = true;
    t_tickTimedOut = false;
}

SqlTickScope::~SqlTickScope()
{
    t_inTick = m_outerInTick;
    t_tickTimedOut = m_outerTimedOut;
}

bool SqlTickScope::timedOut()
{
    return t_inTick && t_tickTimedOut;
}

int sqlReopenCount(const QString &connection)
{
    return generation(connection);
}

void holdSession(const QString &connection)
{
    SessionState &s = sessions();
    QMutexLocker lock(&s.mutex);
    // A missing key starts at 0, so the first hold gives 1.
    ++s.holds[connection];
}

void releaseSession(const QString &connection)
{
    SessionState &s = sessions();
    QMutexLocker lock(&s.mutex);
    auto it = s.holds.find(connection);
    // A release without a matching hold does nothing.
    if (it != s.holds.end() && --it.value() <= 0)
        s.holds.erase(it);
}

bool sqlBeginTransaction(const QString &connection, QSqlError *error)
{
    // No transaction is open yet: a lost connection may be reopened.
    if (!transactionCall(
            connection, "begin", !isHeld(connection),
            [](QSqlDatabase &db) { return db.transaction(); }, error))
        return false;
    // The hold is taken only after begin succeeded, so a failed begin leaves the hold count
    // unchanged.
    holdSession(connection);
    return true;
}

bool sqlCommit(const QString &connection, QSqlError *error)
{
    if (!transactionCall(
            connection, "commit", false, [](QSqlDatabase &db) { return db.commit(); }, error))
        return false;
    releaseSession(connection);
    return true;
}

void sqlRollback(const QString &connection)
{
    transactionCall(
        connection, "rollback", false, [](QSqlDatabase &db) { return db.rollback(); }, nullptr);
    // The hold is released whether or not the rollback succeeded.
    releaseSession(connection);
}

std::optional<bool> sqlInTransaction(const QString &connection)
{
    // Does not open the connection to find out.
    return sessionInTransaction(QSqlDatabase::database(connection, false));
}

QString sqlErrorText(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

QString withoutQuotedCommand(const QString &errorText)
{
    static const QRegularExpression quoted(QStringLiteral("near '.*' at line ([0-9]+)"),
                                           QRegularExpression::DotMatchesEverythingOption);
    QString text = errorText;
    return text.replace(quoted, QStringLiteral("near (the command, left out) at line \\1"));
}

bool isCompanyCode(const QString &codcia)
{
    // Anchored whole: "$" alone would also match before a final line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z]{1,2}")));
    // "1x" and "01" pass. "0;1", "abc" and "" fail.
    return pattern.match(codcia).hasMatch();
}

QString companyDatabase(const QString &prefix, const QString &codcia)
{
    // A code such as "abc" gives an empty name and a warning, never prefix + "abc".
    if (!isCompanyCode(codcia)) {
        qCWarning(lcSql) << "refusing a company code that is not one:" << codcia;
        return {};
    }
    return prefix + codcia;
}
