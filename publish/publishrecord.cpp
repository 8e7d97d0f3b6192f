/*
 * Keeps a per-key record directory holding the last signed release and a pending release, each as
 * release.json with its release.json.sig. readRelease accepts a pair only if checkedManifest
 * verifies it against the given public key, and writeRelease stores a pair. keepPending assembles
 * the whole pending record in pending.writing and then renames it to pending. pending reads that
 * record back and checks each stored file against the manifest's size and SHA-256. dropPending
 * removes the record, and keepLast stores a release under last.
 */
#include "publish/publishrecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Stores the text only when the caller passed a place for it, and returns false so callers can
// write return fail(...).
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// The record holds what publish wrote; a file far past that is not its own.
constexpr qint64 kRecordFileLimit = 1024 * 1024 * 1024;

// QSaveFile writes to a temporary file and replaces path only on commit, so a failed write leaves
// any earlier file at path as it was.
bool writeFile(const QString &path, const QByteArray &data, QString *why)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return fail(why, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

// A missing file is not an error: it returns true with exists false and data empty. At most
// kRecordFileLimit bytes are read, so a larger file comes back cut at that size.
bool readFile(const QString &path, QByteArray *data, bool *exists, QString *why)
{
    QFile file(path);
    *exists = file.exists();
    data->clear();
    if (!*exists)
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    *data = file.read(kRecordFileLimit);
    return true;
}

// Neither file present means no release: true with out left empty. If either file exists, both go
// to checkedManifest, a missing one as empty bytes, and whatever it rejects fails with the path
// and its reason.
bool readRelease(const QString &dir, const QString &publicKey, std::optional<SignedRelease> *out,
                 QString *why)
{
    out->reset();
    SignedRelease release;
    bool hasJson = false;
    bool hasSignature = false;
    const QString jsonPath = dir + QStringLiteral("/release.json");
    if (!readFile(jsonPath, &release.json, &hasJson, why)
        || !readFile(jsonPath + QStringLiteral(".sig"), &release.signature, &hasSignature, why))
        return false;
    if (!hasJson && !hasSignature)
        return true;
    QString problem;
    const auto manifest = checkedManifest(release.json, release.signature, publicKey, &problem);
    if (!manifest)
        return fail(why,
                    QStringLiteral("%1 is not a manifest this key signed (%2); move it away "
                                   "only if you know where it came from")
                        .arg(jsonPath, problem));
    release.manifest = *manifest;
    *out = release;
    return true;
}

// The JSON is written first, and the && stops at the first failure, which is then reported through
// why.
bool writeRelease(const QString &dir, const SignedRelease &release, QString *why)
{
    return writeFile(dir + QStringLiteral("/release.json"), release.json, why)
        && writeFile(dir + QStringLiteral("/release.json.sig"), release.signature, why);
}

} // namespace

// The directory is named by the first 24 hex digits of the SHA-256 of the key's UTF-8, so each key
// gets its own directory under base and the key itself never appears in the path.
QString publishRecordDir(const QString &base, const QString &key)
{
    const QByteArray id =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(base).filePath(QString::fromLatin1(id.left(24)));
}

PublishRecord::PublishRecord(const QString &dir, const QString &folderIdentity)
    : m_dir(dir)
    , m_identity(folderIdentity)
{
}

bool PublishRecord::last(const QString &publicKey, std::optional<SignedRelease> *release,
                         QString *why) const
{
    return readRelease(m_dir + QStringLiteral("/last"), publicKey, release, why);
}

bool PublishRecord::keepLast(const SignedRelease &release, QString *why)
{
    const QString dir = m_dir + QStringLiteral("/last");
    // mkpath comes first because writeFile creates no directories. folder.txt sits beside last,
    // not inside it.
    if (!QDir().mkpath(dir))
        return fail(why, QStringLiteral("cannot create %1").arg(dir));
    // Which folder the record is about, for whoever looks at it.
    return writeFile(m_dir + QStringLiteral("/folder.txt"), m_identity.toUtf8() + '\n', why)
        && writeRelease(dir, release, why);
}

bool PublishRecord::pending(const QString &publicKey, std::optional<PendingRelease> *release,
                            QString *why) const
{
    release->reset();
    const QString dir = m_dir + QStringLiteral("/pending");
    // No pending directory means nothing is pending, which is success with release empty. A
    // directory that holds no manifest is an error.
    if (!QFileInfo::exists(dir))
        return true;
    std::optional<SignedRelease> manifest;
    if (!readRelease(dir, publicKey, &manifest, why))
        return false;
    if (!manifest)
        return fail(why, QStringLiteral("%1 holds no manifest").arg(dir));
    PendingRelease found;
    found.release = *manifest;
    bool exists = false;
    // A missing start.json or command reads back as empty bytes; exists is reused here and never
    // checked.
    if (!readFile(dir + QStringLiteral("/start.json"), &found.startJson, &exists, why)
        || !readFile(dir + QStringLiteral("/command"), &found.command, &exists, why))
        return false;
    for (auto it = found.release.manifest.files.cbegin(); it != found.release.manifest.files.cend();
         ++it) {
        const QString path = dir + QStringLiteral("/files/") + it.key();
        if (!QFileInfo::exists(path))
            continue; // a file the release kept as it was
        QByteArray data;
        if (!readFile(path, &data, &exists, why))
            return false;
        const ReleaseFile held = releaseFileOf(data);
        // releaseFileOf recomputes the size and hash of the stored copy, so a copy that changed
        // since it was kept is refused.
        if (held.size != it->size || held.sha256 != it->sha256)
            return fail(why,
                        QStringLiteral("%1 is not the file the pending manifest names").arg(path));
        found.files.insert(it.key(), data);
    }
    *release = found;
    return true;
}

bool PublishRecord::keepPending(const PendingRelease &release, QString *why)
{
    // Written aside and renamed: a record is whole or absent.
    const QString dir = m_dir + QStringLiteral("/pending");
    const QString writing = m_dir + QStringLiteral("/pending.writing");
    // Clears what an earlier interrupted write left behind, so no stale file is renamed in with
    // this release.
    QDir(writing).removeRecursively();
    if (!QDir().mkpath(writing + QStringLiteral("/files")))
        return fail(why, QStringLiteral("cannot create %1").arg(writing));
    for (auto it = release.files.cbegin(); it != release.files.cend(); ++it) {
        if (!writeFile(writing + QStringLiteral("/files/") + it.key(), *it, why))
            return false;
    }
    if (!writeFile(writing + QStringLiteral("/start.json"), release.startJson, why)
        || !writeFile(writing + QStringLiteral("/command"), release.command, why)
        || !writeRelease(writing, release.release, why)
        || !writeFile(m_dir + QStringLiteral("/folder.txt"), m_identity.toUtf8() + '\n', why))
        return false;
    // The old record is removed so the rename has no directory in its way. Between these two steps
    // no pending record exists.
    QDir(dir).removeRecursively();
    if (!QDir().rename(writing, dir))
        return fail(why, QStringLiteral("cannot rename %1 to %2").arg(writing, dir));
    return true;
}

bool PublishRecord::dropPending(QString *why)
{
    const QString dir = m_dir + QStringLiteral("/pending");
    // An absent record counts as removed, so calling this twice is harmless.
    if (QFileInfo::exists(dir) && !QDir(dir).removeRecursively())
        return fail(why, QStringLiteral("cannot remove %1").arg(dir));
    return true;
}
