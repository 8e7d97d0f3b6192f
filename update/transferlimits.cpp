/*
 * Sorts update file names into kinds and gives each kind a byte cap and a deadline. updateFileKind
 * tests the last path segment in a fixed order. transferLimits takes fixed caps for the small
 * formats and the site's MiB settings for patches, modules and system files. It then derives the
 * seconds from that cap at the site's slow rate.
 */
#include "update/transferlimits.h"

#include "base/installfile.h"
#include "update/releasemanifest.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Nine characters of version text and a line end; signatures are one
// Base64 line. Neither format grows.
constexpr qint64 kVersionFileBytes = 512;
constexpr qint64 kSignatureBytes = 1024;
// A record of 23 bytes or so per patch ever published.
constexpr qint64 kCatalogueBytes = 4 * kMiB;
// The most the manifest's reader takes.
constexpr qint64 kManifestBytes = kManifestLimit;

} // namespace

UpdateFileKind updateFileKind(const QString &remote)
{
    // Matched against the whole remote path: "(^|/)" accepts "v7/syspatch.z01" and "syspatch.z01"
    // but not "xsyspatch.z01".
    static const QRegularExpression systemFile(QStringLiteral("(^|/)syspatch\\.z[0-9]+$"));
    const QString name = remote.section(u'/', -1);
    // ".sig" is tested first, so "release.json.sig" and "v7/syspatch.z01.sig" get the signature
    // cap, not the cap of the file they sign.
    if (name.endsWith(QLatin1String(".sig")))
        return UpdateFileKind::Signature;
    if (name == QLatin1String("dbcab.db"))
        return UpdateFileKind::Catalogue;
    if (name == QLatin1String("release.json"))
        return UpdateFileKind::Manifest;
    if (name.endsWith(QLatin1String(".qry")))
        return UpdateFileKind::PatchFile;
    if (name.endsWith(QLatin1String(".zip")))
        return UpdateFileKind::Module;
    if (systemFile.match(remote).hasMatch())
        return UpdateFileKind::SystemFile;
    // ".ver" files, and names this program does not know: the tightest limits.
    return UpdateFileKind::Version;
}

TransferLimits transferLimits(const QString &remote, const InstallationData &install)
{
    TransferLimits limits;
    switch (updateFileKind(remote)) {
    case UpdateFileKind::Version:
        limits.maxBytes = kVersionFileBytes;
        break;
    case UpdateFileKind::Signature:
        limits.maxBytes = kSignatureBytes;
        break;
    case UpdateFileKind::Catalogue:
        limits.maxBytes = kCatalogueBytes;
        break;
    case UpdateFileKind::Manifest:
        limits.maxBytes = kManifestBytes;
        break;
    case UpdateFileKind::PatchFile:
        limits.maxBytes = install.maxPatchFileMiB * kMiB;
        break;
    case UpdateFileKind::Module:
        limits.maxBytes = install.maxModuleMiB * kMiB;
        break;
    case UpdateFileKind::SystemFile:
        limits.maxBytes = install.maxSystemFileMiB * kMiB;
        break;
    }
    // The rate is at least 1 KiB/s. Example: a 50 MiB module cap at 64 KiB/s gives 52428800 /
    // 65536 = 800 seconds, which beats a transferSeconds of 30 and is then clamped to
    // kMaxTimeoutSeconds. A 512-byte version file at 1 KiB/s rounds up to 1 second, so
    // transferSeconds decides there.
    const qint64 rate = std::max(1, install.slowRateKiB) * qint64(1024);
    const qint64 atSlowRate = (limits.maxBytes + rate - 1) / rate;
    limits.seconds = int(std::clamp<qint64>(std::max<qint64>(install.transferSeconds, atSlowRate),
                                            1, kMaxTimeoutSeconds));
    return limits;
}
