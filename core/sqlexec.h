#pragma once

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

class NativeStatement;

// The rows a read returned, each the values of its columns in their order.
using SqlRows = QList<QVariantList>;

// Runs a statement with bound values on a named connection. Values are
// never put into the statement text; a null QString is bound as an empty
// text (pass QVariant() for NULL). Failures are logged; error receives them.
// A statement that fails because the connection was lost (the server
// restarted, or closed a connection left idle) is run once more on a
// reopened connection, unless the session holds state (see holdSession) or
// the server stopped answering until the read time-out.
bool sqlExec(const QString &connection, const QString &sql, const QVariantList &values = {},
             QSqlError *error = nullptr);

// Runs a statement that changes rows: how many it changed (not merely
// matched), or -1 when it failed.
int sqlExecCount(const QString &connection, const QString &sql, const QVariantList &values = {},
                 QSqlError *error = nullptr);

// Like sqlExecCount, for a statement that may lose to another session by
// design (a claim taken by two at once): a deadlock or a lock wait that ran
// out is logged at debug, not as a failure. error still receives it.
int sqlExecCountContended(const QString &connection, const QString &sql,
                          const QVariantList &values = {}, QSqlError *error = nullptr);

// Runs a read with bound values; the query is inactive when it failed.
QSqlQuery sqlSelect(const QString &connection, const QString &sql, const QVariantList &values = {},
                    QSqlError *error = nullptr);

// Runs a command text that came from outside the program (a patch command)
// as it stands. Like sqlExec, but a failure is logged without the text: such
// a command may hold a password.
bool sqlExecCommand(const QString &connection, const QString &command, QSqlError *error = nullptr);

// A statement prepared once and run many times with new bound values: each
// run is one exchange with the server instead of a prepare, a run and a close,
// for a read too. Follows the reconnect rule of sqlExec; after the connection
// was reopened the statement is prepared anew.
class SqlStatement
{
public:
    SqlStatement(const QString &connection, const QString &sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;
    bool exec(const QVariantList &values, QSqlError *error = nullptr);
    // Runs a read: rows receives what it returned (a text longer than
    // NativeStatement::kMaxValueBytes is cut there), and nothing when it failed.
    bool select(const QVariantList &values, SqlRows *rows, QSqlError *error = nullptr);
    // Rows the last successful exec changed.
    qint64 affectedRows() const { return m_affected; }

private:
    bool runOnce(QSqlDatabase &db, const QVariantList &values, SqlRows *rows, QSqlError *failure);
    bool run(const QVariantList &values, SqlRows *rows, QSqlError *error);

    QString m_connection;
    QString m_sql;
    std::unique_ptr<NativeStatement> m_native; // or, where the client library is not at hand:
    QSqlQuery m_query;
    int m_preparedOn = -1; // generation of the connection it was prepared on
    qint64 m_affected = 0;
};

// One tick of a background service on this thread. Once a statement of the
// tick timed out (the server stopped answering), or reopening a connection
// did, the tick's later statements fail at once without being sent: a server
// that stalls holds the program for one time-out per tick, not one per
// statement. A tick that runs inside another (the event loop pumped during
// a run or a mail dialogue) is a tick of its own; the outer one goes on as it
// was afterwards.
class SqlTickScope
{
public:
    SqlTickScope();
    ~SqlTickScope();
    SqlTickScope(const SqlTickScope &) = delete;
    SqlTickScope &operator=(const SqlTickScope &) = delete;
    // Whether a statement of the present tick timed out.
    static bool timedOut();

private:
    bool m_outerInTick;
    bool m_outerTimedOut;
};

// How often connection was reopened after its session was lost: a statement
// that ran on a reopened connection may have run on the lost one too.
int sqlReopenCount(const QString &connection);

// A session that holds state of its own (an open transaction, a named lock)
// is not reopened when its connection is lost: a new session would silently
// lack that state, so the failure passes up. Holds nest; each needs its release.
void holdSession(const QString &connection);
void releaseSession(const QString &connection);

// A transaction on connection, held (see holdSession) from begin to commit
// or rollback. A failed commit leaves the transaction open and held.
bool sqlBeginTransaction(const QString &connection, QSqlError *error = nullptr);
bool sqlCommit(const QString &connection, QSqlError *error = nullptr);
void sqlRollback(const QString &connection);

// Whether connection's session has a transaction open, as its server last
// said; empty where that cannot be known. A statement that commits
// implicitly (DDL) or a rollback the server made (a deadlock) ends it.
std::optional<bool> sqlInTransaction(const QString &connection);

// The server's own words for an error when it gave any, else Qt's.
QString sqlErrorText(const QSqlError &error);

// An error text fit for the log of a command that may carry a secret: a
// syntax error quotes the command from where the server stopped ("near
// '...' at line N"), and that piece is left out.
QString withoutQuotedCommand(const QString &errorText);

// A company code as the suite writes it: one or two letters or digits.
bool isCompanyCode(const QString &codcia);

// The name of a company's own database, prefix + codcia ("gdb" + "01").
// Empty when codcia is not a plain company code, so nothing else can be spliced.
QString companyDatabase(const QString &prefix, const QString &codcia);
