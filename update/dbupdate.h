#pragma once

#include "update/patchtable.h"

#include <QString>

class ReleaseGate;
class Claim;

// What the patch step captured when it began; execfile and actdet work from it.
struct PatchSource
{
    QString ftpServer; // gblpar "ftpup": host or host:port
    QString databaseVersion; // gblpar "database"
    QString publicKey; // [Update] PublicKey; when set, every file must be signed
    QString userid; // the signed-in user, who loads the rows
    const ReleaseGate *release = nullptr; // the manifest check; in force: instead of NAME.sig
    Claim *claim = nullptr; // the patch claim, renewed as files load
};

// How long the patch claim lasts without renewal; renewed every third of it
// while patch files load and rows apply.
constexpr int kPatchClaimSeconds = 60;

// The patch step of start-up: under the claim "dbpatch" (table tallock), sets the baseline on
// a "7.0" database, loads newer patch files from the update server into
// dbpatch and applies the waiting rows with procdb. False when an error ends
// the step (a claim the server cannot be asked for included); description then says
// which (start-up records it). A workstation that finds the claim held by
// another skips the step and returns true, with skipped set (PatchStepRetry
// runs it later in the session).
bool upddb(QString *description = nullptr, bool *skipped = nullptr);

// Whether the patch claim is free now, as far as one read tells: nobody
// holds it, it expired, or its holder on this host has ended.
bool patchClaimLooksFree();

// Reads the downloaded catalogue at path and loads every newer patch file.
// False when a failure could not be recorded; it passes up with description.
bool execfile(const QString &path, const PatchSource &source, QString *description = nullptr);

// Downloads "v7/" + name + ".qry" and inserts its commands as waiting rows.
// False when a failure could not be recorded; it passes up with description.
bool actdet(const QString &code, const QString &date, const QString &name,
            const PatchSource &source, QString *description = nullptr);
