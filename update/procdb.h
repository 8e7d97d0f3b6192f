#pragma once

#include <QString>

// How the patch procedure ended.
struct ProcdbResult
{
    enum End {
        Completed, // every waiting row was tried
        CompletedWithFailures, // ...and at least one failed; ErrInfo holds the last failure
        Aborted, // an error could not be recorded; it passes up to the caller
    };
    End end = Completed;
    QString description; // of the last failure (or of the error that ended it)
};

// Applies the waiting rows of dbpatch, in order, on DbConn1: one transaction,
// an audit row per step, the version raised along the unbroken run of
// applied rows and a message to the administrators when every row applied.
// An early end still commits what was applied and marked, so no other
// session waits on it.
// With a claim, it is renewed as the rows go by. A row found marked by
// another workstation ends the run without a failure.
class Claim;
ProcdbResult procdb(Claim *claim = nullptr);

// The command run for one company: the first "%" and the character after it
// replaced by codcia. Empty when body has no "%" or codcia is not a plain
// company code; why then says which.
QString companyCommand(const QString &body, const QString &codcia, QString *why = nullptr);
