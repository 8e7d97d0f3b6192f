#pragma once

#include "base/sysrecords.h"

#include <QString>

// How much of an update file a download takes, and for how long: a server
// that streams without end or drips a byte a second cannot hold the program.
struct TransferLimits
{
    qint64 maxBytes = 0; // a file past it is refused
    int seconds = 0; // the whole transfer, connecting included
};

// The kinds of files on the update server, told apart by their names.
enum class UpdateFileKind {
    Version, // "v7/system.ver", "v7/module07.ver"; also any name not listed here
    Signature, // NAME.sig
    Catalogue, // "v7/dbcab.db"
    Manifest, // "v7/release.json"
    PatchFile, // "v7/P070106.qry"
    Module, // "v7/module07.zip"
    SystemFile, // "v7/syspatch.z01" to ".z07"
};

UpdateFileKind updateFileKind(const QString &remote);

// The cap of remote's kind (from install where a site may change it) and
// a deadline that fits it: at least install.transferSeconds, more when the
// cap takes longer at install.slowRateKiB.
TransferLimits transferLimits(const QString &remote, const InstallationData &install);
