#include "services/edoc/forwardingrun.h"

#include "base/connections.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "services/edoc/edoclog.h"
#include "services/edoc/sendxml.h"
#include "soap/soapcall.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

QString conn1()
{
    return QString::fromLatin1(DbConn1);
}

QString conn2()
{
    return QString::fromLatin1(DbConn2);
}

qint64 steadyNow()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

struct Document
{
    QString codacc;
    QString doctip;
    QString doccod;
};

bool setLock(const QString &connection, const QString &gdb, const QString &codacc, int bloqueo)
{
    return sqlExec(
        connection,
        QStringLiteral("update %1.irsedoc set bloqueo = %2 where codacc = ?").arg(gdb).arg(bloqueo),
        {codacc});
}

// The server-wide named lock, without waiting for it.
bool takeLock(const QString &name)
{
    QSqlQuery lock = sqlSelect(conn2(), QStringLiteral("select get_lock(?, 0)"), {name});
    return lock.isActive() && lock.next() && lock.value(0).toInt() == 1;
}

} // namespace

EdocForwarder::EdocForwarder(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyNow))
{
}

QString EdocForwarder::lockName(const QString &gdb)
{
    return QStringLiteral("talmeno.edoc.") + gdb;
}

bool EdocForwarder::documentTablesExist(const QString &gdb)
{
    // Asked first so that a company without document databases costs no
    // failed statement, and no warning, every six seconds.
    QSqlQuery query = sqlSelect(conn2(),
                                QStringLiteral("select count(*) from information_schema.tables "
                                               "where table_schema = ? and table_name = ?"),
                                {gdb, QStringLiteral("irsedoc")});
    if (!query.isActive() || !query.next())
        return false;
    if (query.value(0).toInt() > 0) {
        m_missingReported.clear();
        return true;
    }
    if (m_missingReported != gdb) {
        qCInfo(lcEdoc).noquote() << "no table" << gdb + QStringLiteral(".irsedoc")
                                 << "; no documents are forwarded for this company";
        m_missingReported = gdb;
    }
    return false;
}

bool EdocForwarder::tick()
{
    if (m_running) {
        qCDebug(lcEdoc) << "a forwarding run is still under way; tick skipped";
        return false;
    }
    if (SoapCallsWaiting() > 0) {
        qCDebug(lcEdoc) << "a SOAP call is waiting; tick skipped";
        return false;
    }
    const QString gdb = companyDatabase(QStringLiteral("gdb"), SysInfo.codcia);
    if (gdb.isEmpty())
        return false;

    m_running = true;
    struct Done
    {
        bool &running;
        ~Done() { running = false; }
    } done {m_running};

    if (!documentTablesExist(gdb))
        return false;
    const QString name = lockName(gdb);
    if (!takeLock(name)) {
        qCDebug(lcEdoc).noquote() << "another workstation is forwarding" << gdb << "; tick skipped";
        return false;
    }
    // The lock lives in this session: lost, it must stop the run, not be
    // reopened without the lock while another workstation takes it over.
    holdSession(conn2());
    run(gdb);
    if (!sqlExec(conn2(), QStringLiteral("do release_lock(?)"), {name}))
        qCWarning(lcEdoc).noquote() << "cannot release" << name << "; it goes with the connection";
    releaseSession(conn2());
    return true;
}

void EdocForwarder::run(const QString &gdb)
{
    const QStringList waiting = m_backoff.waiting(m_clock());
    QString sql =
        QStringLiteral("select codacc,doctip,doccod from %1.irsedoc where docenv = 0").arg(gdb);
    QVariantList values;
    if (!waiting.isEmpty()) {
        QStringList marks;
        for (const QString &codacc : waiting) {
            marks << QStringLiteral("?");
            values << codacc;
        }
        sql += QStringLiteral(" and codacc not in (") + marks.join(u',') + u')';
    }
    sql += QStringLiteral(" order by fecgen desc limit %1").arg(kDocumentsPerTick);

    // Read at once: the statements below run on the same connection.
    QList<Document> documents;
    {
        QSqlQuery query = sqlSelect(conn2(), sql, values);
        if (!query.isActive())
            return;
        while (query.next())
            documents.append(
                {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    }

    for (const Document &doc : std::as_const(documents)) {
        QCoreApplication::processEvents();
        if (!setLock(conn2(), gdb, doc.codacc, 1))
            return;
        if (SendXML(doc.doctip, doc.doccod)) {
            m_backoff.succeeded(doc.codacc);
        } else {
            m_backoff.failed(doc.codacc, m_clock());
            qCDebug(lcEdoc).noquote() << "document" << doc.codacc << "waits"
                                      << m_backoff.waitOf(doc.codacc) / 1000 << "s";
        }
        if (!setLock(conn2(), gdb, doc.codacc, 0)) {
            // The run stops here, but leaves no lock of its own behind.
            if (!setLock(conn1(), gdb, doc.codacc, 0))
                qCWarning(lcEdoc).noquote()
                    << "document" << doc.codacc << "stays locked until a later run";
            return;
        }
    }
}
