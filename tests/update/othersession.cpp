/*
 * Runs a second database session on a thread of its own, to force an order against code on the
 * calling thread. Its before statements run first and report back through a promise. run() starts
 * only if they succeeded. Meanwhile the thread polls the process list until a matching statement
 * waits on a lock, then runs its then statements and closes.
 */
#include "tests/update/othersession.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

namespace patchtest {

namespace {

// Runs statements in order; the first failure's text, or empty.
QString runAll(QSqlDatabase &db, const QStringList &statements)
{
    // Stops at the first failing statement, so later statements never run on top of a failure; an
    // empty list gives an empty result.
    for (const QString &sql : statements) {
        QSqlQuery query(db);
        if (!query.exec(sql))
            return sql + QStringLiteral(": ") + query.lastError().text();
    }
    return {};
}

// A statement of another session like pattern that waits on a lock: a
// named one (get_lock) or a row lock.
bool statementWaits(QSqlDatabase &db, const QString &pattern)
{
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("select count(*) from information_schema.processlist p "
                       "where p.info like ? and p.id <> connection_id() and (p.state = 'User lock' "
                       "or exists (select 1 from information_schema.innodb_trx t "
                       "where t.trx_mysql_thread_id = p.id and t.trx_state = 'LOCK WAIT'))"));
    query.addBindValue(pattern);
    // A failed query counts as not waiting, so the caller keeps polling until its deadline.
    return query.exec() && query.next() && query.value(0).toInt() > 0;
}

} // namespace

bool besideOtherSession(const TestDatabase &db, const OtherSession &other,
                        const std::function<void()> &run, QString *why)
{
    // Connection names are global to the process, so the counter stops concurrent or repeated
    // calls from reusing one.
    static std::atomic<int> counter {0};
    const QString name = QStringLiteral("other-session-%1").arg(counter++);
    const QString database = db.name();
    std::promise<QString> ready;
    std::future<QString> readyFuture = ready.get_future();
    QString failure;
    // The connection is created, used and closed on this thread only. The inner block ends the
    // last handle before removeDatabase runs.
    std::thread thread([&] {
        {
            QSqlDatabase session = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
            session.setHostName(QStringLiteral("127.0.0.1"));
            session.setPort(TestDatabase::port());
            session.setUserName(QStringLiteral("root"));
            session.setDatabaseName(database);
            if (!session.open()) {
                // set_value happens exactly once on each path, so the get() below cannot block for
                // good.
                ready.set_value(session.lastError().text());
            } else {
                const QString before = runAll(session, other.before);
                ready.set_value(before);
                if (before.isEmpty()) {
                    QDeadlineTimer deadline(60000);
                    while (!statementWaits(session, other.waitFor) && !deadline.hasExpired())
                        QThread::msleep(20);
                    if (deadline.hasExpired())
                        failure = QStringLiteral("no statement like %1 waited").arg(other.waitFor);
                    // Even so: what follows may release the run.
                    const QString then = runAll(session, other.then);
                    if (failure.isEmpty())
                        failure = then;
                }
                session.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
    });
    // Blocks until before has run. thread.join() comes only after run(), which may itself wait
    // until the then statements free it.
    const QString before = readyFuture.get();
    if (before.isEmpty())
        run();
    thread.join();
    if (!before.isEmpty())
        failure = before;
    if (why)
        *why = failure;
    return failure.isEmpty();
}

} // namespace patchtest
