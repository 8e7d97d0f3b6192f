#pragma once

#include <QString>

// Brings dbpatch, created as declared, to the shape the patch step relies
// on, in one additive step: InnoDB, so that the marks of the rows commit or
// roll back with their effects, the audit rows and the version; db_cmd wide
// enough for the encoded form of the longest record; an index on (codigo,
// posupd), without which marking a row reads the whole table. False (and
// logged) when the server refuses; the table then serves as it is.
bool upgradeDbpatchTable();

// The width of db_cmd as the table stands (as declared when it cannot be read).
int dbpatchCommandWidth();

// The server-wide lock that keeps two workstations from patching one
// database at the same time; held on DbConn1 until released or destroyed.
class PatchLock
{
public:
    enum Outcome {
        Acquired,
        HeldElsewhere, // another session holds it
        Failed, // the server could not be asked, or could not grant it
    };

    PatchLock() = default;
    ~PatchLock();
    PatchLock(const PatchLock &) = delete;
    PatchLock &operator=(const PatchLock &) = delete;

    // Takes the lock without waiting; why tells a failure's cause.
    Outcome tryAcquire(QString *why = nullptr);
    void release();

private:
    bool m_held = false;
};
