/*
 * Builds, checks, serialises and parses release manifests, and measures files against their
 * entries. manifestJson writes the format-1 JSON. checkedManifest verifies the detached signature
 * over the exact bytes before parseManifest reads them. isValidManifest checks a manifest's fields
 * and its serialised size, and nextManifestSequence picks a following number. releaseFileAt hashes
 * a file in bounded pieces, and fileMatchesManifest compares that result with the manifest's entry
 * for a name.
 */
#include "update/releasemanifest.h"

#include "base/signature.h"
#include "update/regularfile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Only manifests whose "format" field equals this value are parsed.
constexpr int kFormat = 1;

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// Times are converted to UTC before formatting, so the text does not depend on the local time
// zone.
QString isoUtc(const QDateTime &when)
{
    return when.toUTC().toString(Qt::ISODate);
}

// Exactly 64 lowercase hex digits, the form toHex produces, so entries compare byte for byte with
// computed digests.
bool isSha256Hex(const QByteArray &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(QString::fromLatin1(text)).hasMatch();
}

} // namespace

// The first character is a letter, digit or underscore, followed by up to 63 more of those plus
// "." and "-", so 64 characters at most. No path separator can appear.
bool isReleaseFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}$"));
    return pattern.match(name).hasMatch();
}

bool isValidManifest(const ReleaseManifest &manifest, QString *why)
{
    if (manifest.sequence < 1)
        return fail(why, QStringLiteral("the manifest has no sequence number"));
    if (manifest.sequence > kManifestSequenceLimit)
        return fail(why,
                    QStringLiteral("the manifest's sequence number %1 is past %2")
                        .arg(manifest.sequence)
                        .arg(kManifestSequenceLimit));
    if (!manifest.expires.isValid())
        return fail(why, QStringLiteral("the manifest has no expiry"));
    QStringList badNames;
    // Bad names are all gathered for one message, while the first malformed entry under a good
    // name returns at once.
    for (auto it = manifest.files.cbegin(); it != manifest.files.cend(); ++it) {
        if (!isReleaseFileName(it.key()))
            badNames << QLatin1Char('"') + it.key() + QLatin1Char('"');
        else if (it->size < 0 || !isSha256Hex(it->sha256))
            return fail(
                why, QStringLiteral("the manifest's entry for \"%1\" is malformed").arg(it.key()));
    }
    if (!badNames.isEmpty())
        return fail(why,
                    QStringLiteral("the names %1 are not file names a manifest may hold "
                                   "(letters, digits, \"_\", \".\" and \"-\", 64 at "
                                   "most, not starting with \".\" or \"-\")")
                        .arg(badNames.join(QStringLiteral(", "))));
    // The size is measured on the JSON this manifest would serialise to, against the same bound
    // parseManifest applies when reading.
    const qint64 size = manifestJson(manifest).size();
    if (size > kManifestLimit)
        return fail(why,
                    QStringLiteral("the manifest would be %1 bytes, more than the %2 a "
                                   "workstation reads (%3 files)")
                        .arg(size)
                        .arg(kManifestLimit)
                        .arg(manifest.files.size()));
    return true;
}

// The result is the larger of previous + 1 and now clamped to 1..limit. Example: previous 40 and
// now 1000 give 1000; previous 1000 and now 900 give 1001. A previous at the limit has no
// successor.
std::optional<qint64> nextManifestSequence(qint64 previous, qint64 now, QString *why)
{
    if (previous < 0 || previous >= kManifestSequenceLimit) {
        fail(why,
             QStringLiteral("no manifest sequence number follows %1: the most is %2")
                 .arg(previous)
                 .arg(kManifestSequenceLimit));
        return std::nullopt;
    }
    return std::max(previous + 1, qBound<qint64>(1, now, kManifestSequenceLimit));
}

// QJsonObject keeps its keys sorted, so files and modules come out in key order whatever the map's
// order.
QByteArray manifestJson(const ReleaseManifest &manifest)
{
    QJsonObject files;
    for (auto it = manifest.files.cbegin(); it != manifest.files.cend(); ++it)
        files.insert(it.key(),
                     QJsonObject {{QStringLiteral("size"), it->size},
                                  {QStringLiteral("sha256"), QString::fromLatin1(it->sha256)}});
    QJsonObject modules;
    for (auto it = manifest.moduleVersions.cbegin(); it != manifest.moduleVersions.cend(); ++it)
        modules.insert(it.key(), it.value());
    const QJsonObject versions {{QStringLiteral("system"), manifest.systemVersion},
                                {QStringLiteral("modules"), modules},
                                {QStringLiteral("patch"), manifest.patchVersion}};
    const QJsonObject root {{QStringLiteral("format"), kFormat},
                            {QStringLiteral("sequence"), manifest.sequence},
                            {QStringLiteral("published"), isoUtc(manifest.published)},
                            {QStringLiteral("expires"), isoUtc(manifest.expires)},
                            {QStringLiteral("versions"), versions},
                            {QStringLiteral("files"), files}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<ReleaseManifest> parseManifest(const QByteArray &json, QString *why)
{
    // The size bound is checked before any parsing.
    if (json.size() > kManifestLimit) {
        fail(why, QStringLiteral("the manifest is larger than %1 bytes").arg(kManifestLimit));
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject()) {
        fail(why, QStringLiteral("the manifest is not a JSON object: ") + error.errorString());
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toInt() != kFormat) {
        fail(why, QStringLiteral("the manifest is of an unknown format"));
        return std::nullopt;
    }
    ReleaseManifest manifest;
    const QJsonValue sequence = root.value(QStringLiteral("sequence"));
    // toInteger(-1) gives -1 for a value that is not a whole number, and the check below refuses
    // it; isDouble refuses non-numbers.
    manifest.sequence = sequence.toInteger(-1);
    if (!sequence.isDouble() || manifest.sequence < 1) {
        fail(why, QStringLiteral("the manifest has no sequence number"));
        return std::nullopt;
    }
    // Past 2^53 a reader that takes JSON numbers as doubles sees another number.
    if (manifest.sequence > kManifestSequenceLimit) {
        fail(why,
             QStringLiteral("the manifest's sequence number is past %1")
                 .arg(kManifestSequenceLimit));
        return std::nullopt;
    }
    // "published" is read but not required; an unparsable value stays an invalid QDateTime.
    manifest.published =
        QDateTime::fromString(root.value(QStringLiteral("published")).toString(), Qt::ISODate);
    manifest.expires =
        QDateTime::fromString(root.value(QStringLiteral("expires")).toString(), Qt::ISODate);
    if (!manifest.expires.isValid()) {
        fail(why, QStringLiteral("the manifest has no expiry"));
        return std::nullopt;
    }
    // Missing versions or modules read as empty objects and give empty strings; only the top
    // fields and the files are checked.
    const QJsonObject versions = root.value(QStringLiteral("versions")).toObject();
    manifest.systemVersion = versions.value(QStringLiteral("system")).toString();
    manifest.patchVersion = versions.value(QStringLiteral("patch")).toString();
    const QJsonObject modules = versions.value(QStringLiteral("modules")).toObject();
    for (auto it = modules.constBegin(); it != modules.constEnd(); ++it)
        manifest.moduleVersions.insert(it.key(), it.value().toString());
    const QJsonObject files = root.value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        ReleaseFile file;
        file.size = entry.value(QStringLiteral("size")).toInteger(-1);
        const QString sha = entry.value(QStringLiteral("sha256")).toString();
        // Any bad entry refuses the whole manifest at once, unlike isValidManifest, which gathers
        // bad names first.
        if (!isReleaseFileName(it.key()) || file.size < 0 || !isSha256Hex(sha.toLatin1())) {
            fail(why, QStringLiteral("the manifest's entry for \"%1\" is malformed").arg(it.key()));
            return std::nullopt;
        }
        file.sha256 = sha.toLatin1();
        manifest.files.insert(it.key(), file);
    }
    return manifest;
}

std::optional<ReleaseManifest> checkedManifest(const QByteArray &json,
                                               const QByteArray &signatureText,
                                               const QString &publicKey, QString *why)
{
    QString reason;
    // Verification covers the raw bytes as fetched, before any parsing.
    if (!updatesig::verifyDetached(json, signatureText, publicKey, &reason)) {
        fail(why, QStringLiteral("%1: %2").arg(QLatin1String(kManifestName), reason));
        return std::nullopt;
    }
    return parseManifest(json, why);
}

ReleaseFile releaseFileOf(const QByteArray &data)
{
    // Size and lowercase hex SHA-256 of bytes already in memory, in the form a manifest entry
    // holds.
    return {data.size(), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()};
}

// Opens through regularfile::open with its default Links::Refuse. Example: with limit 10 and a
// 12-byte file, the first read asks for 11 bytes, size becomes 11, the loop ends and tooLarge is
// set.
std::optional<ReleaseFile> releaseFileAt(const QString &path, qint64 limit, QString *why,
                                         bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    QFile file;
    if (!regularfile::open(file, path, why))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ReleaseFile found;
    // Counted as read, not as the file claims: it may grow meanwhile.
    constexpr qint64 kChunk = 64 * 1024;
    while (found.size <= limit) {
        const QByteArray piece = file.read(qMin(kChunk, limit + 1 - found.size));
        if (piece.isEmpty()) {
            // An empty piece with no error is end of file; a read error discards the partial hash.
            if (file.error() != QFileDevice::NoError) {
                fail(why, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
                return std::nullopt;
            }
            break;
        }
        hash.addData(piece);
        found.size += piece.size();
    }
    if (found.size > limit) {
        if (tooLarge)
            *tooLarge = true;
        fail(why, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit));
        return std::nullopt;
    }
    // toHex gives lowercase, the form isSha256Hex requires of manifest entries.
    found.sha256 = hash.result().toHex();
    return found;
}

bool fileMatchesManifest(const ReleaseManifest &manifest, const QString &name, const QString &path,
                         QString *why)
{
    const auto entry = manifest.files.constFind(name);
    if (entry == manifest.files.cend())
        return fail(why, QStringLiteral("%1 is not in the manifest").arg(name));
    QString reason;
    bool tooLarge = false;
    // The entry's size is the read limit, so a file longer than the manifest says is read only one
    // byte past it.
    const std::optional<ReleaseFile> found = releaseFileAt(path, entry->size, &reason, &tooLarge);
    if (!found)
        return fail(why,
                    tooLarge ? QStringLiteral("%1 has more than the %2 bytes the manifest says")
                                   .arg(name)
                                   .arg(entry->size)
                             : reason);
    // Reached when the file is no longer than the entry says; a shorter file is refused here.
    if (found->size != entry->size)
        return fail(why,
                    QStringLiteral("%1 has %2 bytes, the manifest says %3")
                        .arg(name)
                        .arg(found->size)
                        .arg(entry->size));
    // Sizes agree, so only the digest can still differ.
    if (found->sha256 != entry->sha256)
        return fail(
            why, QStringLiteral("%1 differs from the file the manifest names (SHA-256)").arg(name));
    return true;
}
