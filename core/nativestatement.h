#pragma once

#include "core/sqlexec.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

// A prepared statement run straight through the MariaDB client library on
// the session of a QMYSQL connection. Qt's driver resets a prepared statement
// on the server before every run, one more exchange each time; this runs it
// with one, a read included: its rows come with the answer to the run.
// Available only where the client library was found at build time.
class NativeStatement
{
public:
    // Null when db is not a MariaDB/MySQL session this build can drive.
    static std::unique_ptr<NativeStatement> prepare(const QSqlDatabase &db, const QString &sql,
                                                    QSqlError *error);
    ~NativeStatement();
    NativeStatement(const NativeStatement &) = delete;
    NativeStatement &operator=(const NativeStatement &) = delete;

    // Whether it was prepared on the session db holds now, and that session
    // still knows it (a session closed and opened anew may sit at the same address).
    bool belongsTo(const QSqlDatabase &db) const;
    // Runs it; with rows, a read, whose rows are put there (each value cut
    // at kMaxValueBytes).
    bool exec(const QVariantList &values, QSqlError *error, SqlRows *rows = nullptr);
    qint64 affectedRows() const { return m_affected; }

    // The most a read keeps of one value: a row is read column by column,
    // so an oversized value costs no more than this.
    static constexpr qsizetype kMaxValueBytes = 1 << 20;

private:
    NativeStatement() = default;
    void *m_session = nullptr;
    void *m_statement = nullptr;
    qint64 m_affected = 0;
};

// Whether the session of db has a transaction open, as the server said in
// its last answer (no exchange of its own). Empty where this build cannot tell.
std::optional<bool> sessionInTransaction(const QSqlDatabase &db);
