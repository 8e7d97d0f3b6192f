#pragma once

#include <QElapsedTimer>
#include <QString>

class QSqlError;

// A claim on a piece of shared work (the patch step, a company's forwarding
// run): a row of the table tallock naming its holder and when the claim
// expires, taken by one conditional update whose count of changed rows says
// who won. Unlike a named lock of the server it replicates, so it holds
// across the nodes of a cluster, and it outlives a lost connection; a holder
// that dies holds nobody up for longer than the claim lasts, and a program
// on its own host takes its claim at once.
//
// Statements run on the given connection outside any transaction of it, so
// that a claim commits at once.
class Claim
{
public:
    enum Outcome {
        Won,
        HeldElsewhere, // by another holder, or lost in a conflict (1213) with one
        Failed, // the server could not be asked
    };

    Claim(QString connection, QString name, int seconds);
    ~Claim();
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    // Takes the claim, or renews it when this program holds it already.
    Outcome take(QString *why = nullptr);
    // Renews a held claim once a third of its time has passed; false when it
    // was lost meanwhile (it expired and another holder took it).
    bool renewIfDue();
    void release();
    // Releases the claim and removes its row: for claims on single items
    // (a message), whose names are not used again.
    void forget();
    bool isHeld() const { return m_held; }

    // This program's name as a holder: host, process and start.
    static QString holderName();
    // Whether holder names a program of this host that no longer runs: its
    // process has ended, or its id belongs to a process started later.
    static bool holderIsGone(const QString &holder);
    // Whether the claim name could be taken now, by one read and no write:
    // no holder, expired, or a holder that is gone. False when the server
    // cannot be asked.
    static bool looksFree(const QString &connection, const QString &name);

    // How long claims last unless their owner says otherwise; tests shorten it.
    static void setDefaultSeconds(int seconds);
    static int defaultSeconds(int usual);

private:
    int takeFromEndedHolder(QSqlError *error);

    QString m_connection;
    QString m_name;
    int m_seconds;
    bool m_held = false;
    QElapsedTimer m_since; // since the claim was last taken or renewed
};

// The table of claims, created when first needed.
bool createClaimTable(const QString &connection);
