#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// The manifest of an update folder: "v7/release.json", signed by
// "v7/release.json.sig" (one Base64 line, as every NAME.sig). It names every
// file of the folder with its size and SHA-256, the versions it offers, a
// sequence number that grows at every publish and the time it expires, so a
// workstation can tell an older or stale folder from the current one.
inline constexpr char kManifestName[] = "release.json";
inline constexpr char kManifestSignatureName[] = "release.json.sig";
// A manifest names a few dozen files; anything much larger is not one.
inline constexpr qint64 kManifestLimit = 1024 * 1024;
// JSON numbers are doubles: past 2^53 a sequence number no longer reads
// back as written, so none goes beyond it.
inline constexpr qint64 kManifestSequenceLimit = qint64(1) << 53;

struct ReleaseFile
{
    qint64 size = 0;
    QByteArray sha256; // lower-case hex
};

struct ReleaseManifest
{
    qint64 sequence = 0;
    QDateTime published; // UTC
    QDateTime expires; // UTC; the manifest is refused from this moment on
    QString systemVersion; // as in system.ver; empty when none is offered
    QMap<QString, QString> moduleVersions; // "07" -> version
    QString patchVersion; // highest patch code of the catalogue
    QMap<QString, ReleaseFile> files; // names inside v7/, the manifest's own two left out

    bool expiredAt(const QDateTime &now) const { return now >= expires; }
};

// The manifest's bytes as published (stable order, UTF-8 JSON).
QByteArray manifestJson(const ReleaseManifest &manifest);

// True for a name a manifest may hold: a letter, digit or "_", then up to
// 63 of those, "." and "-" (ASCII only, no space, no leading dot or dash).
bool isReleaseFileName(const QString &name);

// The workstations' rules for a manifest, applied as much by the tool that
// writes one as by those who read it: a sequence from 1 to
// kManifestSequenceLimit, an expiry, every entry a valid name with a size
// and a SHA-256, and its bytes within kManifestLimit. why says what breaks them.
bool isValidManifest(const ReleaseManifest &manifest, QString *why);

// The sequence number that follows previous (0: none yet) at the time now
// (seconds since 1970): past both, so a folder that numbered its manifests
// by time before stays behind. nullopt with why past kManifestSequenceLimit.
std::optional<qint64> nextManifestSequence(qint64 previous, qint64 now, QString *why);

// The manifest in json; nullopt with why saying what is wrong.
std::optional<ReleaseManifest> parseManifest(const QByteArray &json, QString *why);

// The manifest when signatureText is a valid signature of json by the key
// (Base64, as [Update] PublicKey holds it) and json is a manifest.
std::optional<ReleaseManifest> checkedManifest(const QByteArray &json,
                                               const QByteArray &signatureText,
                                               const QString &publicKey, QString *why);

ReleaseFile releaseFileOf(const QByteArray &data);

// The size and SHA-256 of the regular file at path, read to at most limit
// bytes; nullopt with why when it is not one, or holds more (tooLarge).
std::optional<ReleaseFile> releaseFileAt(const QString &path, qint64 limit, QString *why,
                                         bool *tooLarge = nullptr);

// True when the file at path has the size and hash the manifest gives for
// name; why names the file and the difference otherwise.
bool fileMatchesManifest(const ReleaseManifest &manifest, const QString &name, const QString &path,
                         QString *why);
