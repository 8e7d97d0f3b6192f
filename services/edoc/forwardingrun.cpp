#include "services/edoc/forwardingrun.h"

#include "base/connections.h"
#include "base/helpers.h"
#include "core/administrators.h"
#include "core/claims.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "services/edoc/edoclog.h"
#include "services/edoc/keptdocuments.h"
#include "services/edoc/sendxml.h"
#include "soap/soapcall.h"

#include <QCoreApplication>

#include <algorithm>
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

bool setLock(const QString &connection, const QString &gdb, const QString &codacc, int bloqueo)
{
    return sqlExec(
        connection,
        QStringLiteral("update %1.irsedoc set bloqueo = %2 where codacc = ?").arg(gdb).arg(bloqueo),
        {codacc});
}

// An entry of the documents in their SOAP call: who sends it, and which.
QString inFlightEntry(const QString &codacc)
{
    return Claim::holderName() + u'\t' + codacc;
}

// The entries another program left behind: it ended during their call.
QStringList leftInFlight(const QString &gdb)
{
    QStringList left;
    const QString own = Claim::holderName() + u'\t';
    for (const QString &entry : KeptDocuments(KeptDocuments::InFlight, gdb).codes()) {
        if (!entry.startsWith(own))
            left << entry;
    }
    return left;
}

// Tells every administrator, in one transaction, that a document stays
// locked after its sending was cut short.
bool tellAdministrators(const QString &text)
{
    QSqlError error;
    const std::optional<QStringList> admins = administratorIds(conn1(), &error);
    if (!admins)
        return false;
    if (!sqlBeginTransaction(conn1()))
        return false;
    for (const QString &userid : *admins) {
        if (!sqlExec(conn1(),
                     QStringLiteral("insert into sysmsg (tipmsg,usrini,usrfin,detmsg,fecmsg) "
                                    "values (1,?,?,?,?)"),
                     {QStringLiteral("Talmeno System"), userid, text,
                      SqlDate(QDateTime::currentDateTime(), 0)})) {
            sqlRollback(conn1());
            return false;
        }
    }
    if (!sqlCommit(conn1())) {
        sqlRollback(conn1());
        return false;
    }
    return true;
}

} // namespace

EdocForwarder::EdocForwarder(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyNow))
{
}

EdocForwarder::~EdocForwarder() = default;

QString EdocForwarder::claimName(const QString &gdb)
{
    return QStringLiteral("edoc.") + gdb;
}

bool EdocForwarder::documentTablesExist(const QString &gdb)
{
    // Asked first so that a company without document databases costs no
    // failed statement, and no warning, every six seconds; and asked once:
    // tables that go away make the tick's read fail, which asks again.
    if (m_tablesKnownFor == gdb)
        return m_tablesExist;
    QSqlQuery query = sqlSelect(conn2(),
                                QStringLiteral("select count(*) from information_schema.tables "
                                               "where table_schema = ? and table_name = ?"),
                                {gdb, QStringLiteral("irsedoc")});
    if (!query.isActive() || !query.next())
        return false;
    m_tablesKnownFor = gdb;
    m_tablesExist = query.value(0).toInt() > 0;
    if (m_tablesExist) {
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
    const SqlTickScope tickScope;

    if (!documentTablesExist(gdb))
        return false;
    // Accepted documents of this workstation first: only their marks are missing.
    if (!markAccepted(gdb))
        return false;
    // An idle tick reads and writes nothing: the claim only when work waits.
    // Documents this workstation may have left locked are work too.
    const bool ownLocks = hasOwnLocks(gdb);
    const bool leftBehind = !leftInFlight(gdb).isEmpty();
    bool ok = false;
    QList<Document> documents;
    if (!ownLocks && !leftBehind) {
        documents = waitingDocuments(gdb, &ok);
        if (!ok)
            m_tablesKnownFor.clear(); // asked again on the next tick
        if (!ok || documents.isEmpty())
            return false;
    }
    Claim claim(conn2(), claimName(gdb), Claim::defaultSeconds(kClaimSeconds));
    QString why;
    switch (claim.take(&why)) {
    case Claim::Won:
        break;
    case Claim::HeldElsewhere:
        qCDebug(lcEdoc).noquote() << "another workstation is forwarding" << gdb << "; tick skipped";
        return false;
    case Claim::Failed:
        qCWarning(lcEdoc).noquote() << why;
        return false;
    }
    if (leftBehind)
        reportLeftInFlight(gdb);
    if (ownLocks || leftBehind) {
        // Only under the claim: while another workstation holds it, a locked
        // document may be its own, taken after a take of ours never arrived.
        const bool released = !ownLocks || releaseOwnLocks(gdb);
        if (released)
            documents = waitingDocuments(gdb, &ok);
        if (!released || !ok || documents.isEmpty()) {
            claim.release();
            return false;
        }
    }
    run(gdb, documents, claim);
    claim.release();
    return true;
}

bool EdocForwarder::hasOwnLocks(const QString &gdb) const
{
    return std::any_of(m_ownLocks.begin(), m_ownLocks.end(),
                       [&](const auto &lock) { return lock.first == gdb; });
}

// Unlocks the documents this workstation may have left locked without
// sending them; nobody else takes a locked document. Runs under the
// company's claim. False while one cannot be unlocked yet: the tick ends there.
bool EdocForwarder::releaseOwnLocks(const QString &gdb)
{
    for (auto it = m_ownLocks.begin(); it != m_ownLocks.end();) {
        if (it->first != gdb) {
            ++it;
            continue;
        }
        if (!sqlExec(conn2(),
                     QStringLiteral("update %1.irsedoc set bloqueo = 0 "
                                    "where codacc = ? and docenv = 0 and bloqueo = 1")
                         .arg(gdb),
                     {it->second})) {
            qCDebug(lcEdoc).noquote() << "document" << it->second << "still waits for its unlock";
            return false;
        }
        qCInfo(lcEdoc).noquote() << "document" << it->second << "unlocked after a lost connection";
        it = m_ownLocks.erase(it);
    }
    return true;
}

// Documents a program of this workstation was sending when it ended: the
// service may have received them, so they stay locked and the
// administrators, told once, decide whether to send them again. Runs under
// the company's claim, so that no run of another program is under way.
void EdocForwarder::reportLeftInFlight(const QString &gdb)
{
    const QStringList accepted = KeptDocuments(KeptDocuments::Accepted, gdb).codes();
    for (const QString &entry : leftInFlight(gdb)) {
        const QString holder = entry.section(u'\t', 0, 0);
        const QString codacc = entry.section(u'\t', 1);
        if (!accepted.contains(codacc)) {
            // Nothing to tell once it was marked or unlocked meanwhile.
            QSqlQuery row = sqlSelect(conn2(),
                                      QStringLiteral("select doctip, doccod from %1.irsedoc "
                                                     "where codacc = ? and docenv = 0 and "
                                                     "bloqueo = 1")
                                          .arg(gdb),
                                      {codacc});
            if (!row.isActive())
                return;
            if (row.next()) {
                const QString doctip = row.value(0).toString();
                const QString doccod = row.value(1).toString();
                const QString host = holder.section(u'/', 0, 0);
                const QString text =
                    QStringLiteral("El documento electrónico %1 %2 de la empresa %3 quedó "
                                   "bloqueado: el sistema se cerró en %4 mientras lo enviaba. "
                                   "Compruebe si el servicio lo recibió antes de desbloquearlo "
                                   "para enviarlo de nuevo.")
                        .arg(doctip, doccod, SysInfo.codcia, host);
                if (!tellAdministrators(text)) {
                    qCDebug(lcEdoc).noquote() << "document" << codacc
                                              << "left in its sending waits until the "
                                                 "administrators can be told";
                    return;
                }
                qCWarning(lcEdoc).noquote()
                    << "document" << codacc << "(" << doctip << doccod << ") of company"
                    << SysInfo.codcia << "stays locked: the program" << holder
                    << "ended while sending it; the administrators were told";
            }
        }
        KeptDocuments(KeptDocuments::InFlight, gdb).remove(entry);
    }
}

// Writes the marks of the documents the service accepted that are still
// kept here. False when one cannot be written yet: the tick ends there.
bool EdocForwarder::markAccepted(const QString &gdb)
{
    KeptDocuments accepted(KeptDocuments::Accepted, gdb);
    for (const QString &codacc : accepted.codes()) {
        if (!markDocumentSent(gdb, codacc) || !setLock(conn2(), gdb, codacc, 0)) {
            qCDebug(lcEdoc).noquote() << "document" << codacc << "still waits for its mark";
            return false;
        }
        accepted.remove(codacc);
        qCInfo(lcEdoc).noquote() << "document" << codacc
                                 << "accepted earlier is now marked as sent";
    }
    return true;
}

QList<EdocForwarder::Document> EdocForwarder::waitingDocuments(const QString &gdb, bool *ok)
{
    const QStringList waiting = m_backoff.waiting(m_clock());
    // A locked document is being sent by someone, or was accepted and waits
    // for its mark on the workstation that sent it.
    QString sql = QStringLiteral("select codacc,doctip,doccod from %1.irsedoc "
                                 "where docenv = 0 and bloqueo = 0")
                      .arg(gdb);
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

    SqlRows rows;
    *ok = waitingRead(sql).select(values, &rows);
    QList<Document> documents;
    for (const QVariantList &row : std::as_const(rows))
        documents.append({row[0].toString(), row[1].toString(), row[2].toString()});
    return documents;
}

SqlStatement &EdocForwarder::waitingRead(const QString &sql)
{
    // One text per count of documents held back: a few at most, unless a
    // company keeps refusing many; then all are let go and prepared anew.
    constexpr size_t kKept = 8;
    auto it = m_waitingReads.find(sql);
    if (it == m_waitingReads.end()) {
        if (m_waitingReads.size() >= kKept)
            m_waitingReads.clear();
        it = m_waitingReads.emplace(sql, std::make_unique<SqlStatement>(conn2(), sql)).first;
    }
    return *it->second;
}

void EdocForwarder::run(const QString &gdb, const QList<Document> &documents, Claim &claim)
{
    for (const Document &doc : documents) {
        QCoreApplication::processEvents();
        if (!claim.renewIfDue())
            return;
        // Taken only while nobody else has it and it is still unsent.
        const int reopened = sqlReopenCount(conn2());
        const int taken =
            sqlExecCount(conn2(),
                         QStringLiteral("update %1.irsedoc set bloqueo = 1 "
                                        "where codacc = ? and docenv = 0 and bloqueo = 0")
                             .arg(gdb),
                         {doc.codacc});
        if (taken < 0) {
            // The take may have been written before its answer was lost.
            m_ownLocks.insert({gdb, doc.codacc});
            return;
        }
        if (taken == 0 && sqlReopenCount(conn2()) != reopened) {
            // Run again on a reopened connection, it found the document
            // locked: maybe by the first run, whose answer went with the
            // connection. Unlocked by the next tick, not passed over for good.
            m_ownLocks.insert({gdb, doc.codacc});
            return;
        }
        if (taken == 0) {
            qCDebug(lcEdoc).noquote() << "document" << doc.codacc << "was taken by another run";
            continue;
        }
        // Noted before the call: a program that ends during it leaves the
        // document locked, and its next start must know why.
        const QString inFlight = inFlightEntry(doc.codacc);
        if (!KeptDocuments(KeptDocuments::InFlight, gdb).add(inFlight)) {
            qCWarning(lcEdoc).noquote()
                << "document" << doc.codacc << "not sent: it cannot be noted as being sent";
            if (!setLock(conn2(), gdb, doc.codacc, 0))
                m_ownLocks.insert({gdb, doc.codacc});
            return;
        }
        QString accepted;
        const SendOutcome outcome = sendDocument(doc.doctip, doc.doccod, &accepted);
        if (outcome == SendOutcome::AcceptedUnmarked) {
            // Never sent again: it stays locked and kept here until its mark
            // is written, and the run stops while the database fails.
            m_backoff.succeeded(doc.codacc);
            if (KeptDocuments(KeptDocuments::Accepted, gdb).add(accepted))
                KeptDocuments(KeptDocuments::InFlight, gdb).remove(inFlight);
            return;
        }
        KeptDocuments(KeptDocuments::InFlight, gdb).remove(inFlight);
        switch (outcome) {
        case SendOutcome::Sent:
        case SendOutcome::AcceptedUnmarked:
            m_backoff.succeeded(doc.codacc);
            break;
        case SendOutcome::NotSent:
            m_backoff.failed(doc.codacc, m_clock());
            qCDebug(lcEdoc).noquote() << "document" << doc.codacc << "waits"
                                      << m_backoff.waitOf(doc.codacc) / 1000 << "s";
            break;
        }
        if (!setLock(conn2(), gdb, doc.codacc, 0)) {
            // The run stops here, but leaves no lock of its own behind.
            if (!setLock(conn1(), gdb, doc.codacc, 0)) {
                qCWarning(lcEdoc).noquote()
                    << "document" << doc.codacc << "stays locked until a later tick unlocks it";
                m_ownLocks.insert({gdb, doc.codacc});
            }
            return;
        }
    }
}
