#pragma once

#include "services/edoc/backoff.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class Claim;
class SqlStatement;

// The forwarding run of the main form's XMLEdoc timer: up to five unsent
// documents of the current company, newest first, each locked (bloqueo 1),
// sent with SendXML and unlocked again.
//
// Every workstation signed in to a company runs this timer, so a run holds
// the company's claim (table tallock, "edoc.gdb<codcia>"), taken only once a
// read showed documents waiting; a workstation that cannot take it leaves the
// tick to the one that holds it. Each document is taken by a conditional
// update of its lock before it is sent, so even two runs at once (a claim
// that expired under a stalled holder) never send one twice. A document the
// service accepted whose mark cannot be written stays locked and is kept
// with this workstation (KeptDocuments) until its mark is in; so is every
// document during its SOAP call, so that the next start of a program that
// ended during one tells the administrators of the document it left locked.
// A tick that comes while a run of this workstation is still under way (the
// run pumps the event loop) starts nothing, and so does one that comes while
// a SOAP call waits.
//
// An idle tick costs the server one read: whether the company has document
// tables is asked once and again only after a statement of the tick failed,
// and the read of the waiting documents is prepared once per connection.
class EdocForwarder
{
public:
    // Milliseconds of a monotonic clock; tests pass their own.
    using Clock = std::function<qint64()>;

    explicit EdocForwarder(Clock clock = {});
    ~EdocForwarder();

    // One tick of XMLEdoc. True when a run took place (the claim was taken).
    bool tick();

    bool isRunning() const { return m_running; }
    const EdocBackoff &backoff() const { return m_backoff; }

    // The name of the claim on a company's document database.
    static QString claimName(const QString &gdb);

    static constexpr int kDocumentsPerTick = 5;
    // How long a company's claim lasts without renewal.
    static constexpr int kClaimSeconds = 60;

private:
    struct Document
    {
        QString codacc;
        QString doctip;
        QString doccod;
    };

    bool documentTablesExist(const QString &gdb);
    SqlStatement &waitingRead(const QString &sql);
    bool markAccepted(const QString &gdb);
    void reportLeftInFlight(const QString &gdb);
    bool releaseOwnLocks(const QString &gdb);
    bool hasOwnLocks(const QString &gdb) const;
    QList<Document> waitingDocuments(const QString &gdb, bool *ok);
    void run(const QString &gdb, const QList<Document> &documents, Claim &claim);

    Clock m_clock;
    EdocBackoff m_backoff;
    bool m_running = false;
    QString m_missingReported; // the database last reported as missing
    QString m_tablesKnownFor; // the database whose answer m_tablesExist holds
    bool m_tablesExist = false;
    // Reads of the waiting documents by their text (database, documents held back).
    std::map<QString, std::unique_ptr<SqlStatement>> m_waitingReads;
    // Locks this workstation may hold without having sent the document: a
    // take whose answer was lost (it may have been written), or a release
    // that failed. Database + codacc; released before the next run reads.
    QSet<QPair<QString, QString>> m_ownLocks;
};
