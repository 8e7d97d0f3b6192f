/*
 * Checks an update folder's signed manifest once, in the ReleaseGate constructor, and keeps the
 * outcome for the rest of the step. The constructor first reads the site's highest accepted
 * sequence from gblpar. It then fetches the manifest and its signature, and checkedManifest
 * verifies and parses them. An older, expired or renumbered manifest is rejected; otherwise the
 * stored sequence is raised. Every rejection goes through refuse. refuse sets the Refused state,
 * logs, writes an audit row and, at most once a day per kind, messages the administrators. accepts
 * then checks each fetched file against the accepted manifest.
 */
#include "update/releasegate.h"

#include "base/helpers.h"
#include "core/administrators.h"
#include "core/auditlog.h"
#include "core/sqlexec.h"
#include "update/regularfile.h"
#include "update/updatelog.h"
#include "update/updatesource.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

namespace {

// A publish writes the manifest and then its signature: a reader that
// falls between the two finds them apart and reads the pair again.
constexpr int kManifestReads = 3;

// Reads a fetched copy through regularfile::read with its default Links::Refuse. On any failure
// the data comes back empty, and tooLarge is set only for the size case.
QByteArray readBounded(const QString &path, qint64 limit, bool *tooLarge)
{
    regularfile::Result read = regularfile::read(path, limit);
    *tooLarge = read.status == regularfile::Status::TooLarge;
    return std::move(read.data);
}

} // namespace

QString ReleaseGate::sequenceKey()
{
    return QStringLiteral("updseq");
}

// sameNumberSameManifest appends "sha" to whichever key is in use, so each source also keeps its
// own digest row.
QString ReleaseGate::sharedSequenceKey()
{
    return QStringLiteral("updseqdir");
}

ReleaseGate::ReleaseGate(const QString &publicKey, const Fetch &fetch, const QString &connection,
                         const QString &sequence, const QString &folder)
    : m_connection(connection)
    , m_sequenceKey(sequence)
{
    // Nothing unchecked is installed: a site without a key of its own, on a
    // build that carries none, takes no update at all and is told so.
    if (publicKey.isEmpty()) {
        // Refused before any database read or fetch, so m_state is Refused from the start.
        refuse(QStringLiteral("nokey"),
               QStringLiteral("no update-signing key: [Update] PublicKey is empty and this build "
                              "carries none, so no update of programs, modules or the database "
                              "is installed"));
        return;
    }
    QSqlError error;
    QSqlQuery seen =
        sqlSelect(m_connection, QStringLiteral("select valpar from gblpar where nompar = ?"),
                  {m_sequenceKey}, &error);
    // A failed query refuses the step rather than treating the site as one that has never accepted
    // a manifest.
    if (!seen.isActive()) {
        refuse(QStringLiteral("invalid"),
               QStringLiteral("the highest manifest seen cannot be read: ") + sqlErrorText(error));
        return;
    }
    // No row means no workstation has accepted a manifest yet; highest 0 then lets any valid
    // sequence pass the age check.
    const bool siteHasManifests = seen.next();
    const qint64 highest = siteHasManifests ? seen.value(0).toLongLong() : 0;

    TempFile json;
    TempFile signature;
    // Each fetch lands in a temporary file; an empty path means none could be made.
    if (json.path().isEmpty() || signature.path().isEmpty()) {
        refuse(QStringLiteral("invalid"), QStringLiteral("no temporary file for the manifest"));
        return;
    }
    const QString remote = folder + QLatin1String(kManifestName);
    std::optional<ReleaseManifest> manifest;
    QByteArray manifestBytes;
    QString why;
    // Up to kManifestReads tries. A missing signature, or a manifest that fails verification or
    // parsing, leaves manifest empty and the loop goes round again. why keeps the last reason.
    for (int read = 0; read < kManifestReads && !manifest; ++read) {
        const Fetched fetched = fetch(remote, json.path());
        bool tooLarge = fetched == Fetched::TooLarge;
        // At a site that has never accepted a manifest, a missing one ends the constructor with
        // the gate still Open; otherwise the step is refused.
        if (fetched == Fetched::Missing) {
            if (!siteHasManifests)
                return; // a folder of the per-file signatures' time
            refuse(QStringLiteral("invalid"),
                   remote + QStringLiteral(" is missing; this site requires one"));
            return;
        }
        // A fetch that already reported TooLarge skips the read; otherwise the bounded read itself
        // may find the copy too large.
        const QByteArray bytes =
            tooLarge ? QByteArray() : readBounded(json.path(), kManifestLimit, &tooLarge);
        if (tooLarge) {
            why = remote
                + QStringLiteral(" is too large: more than the %1 bytes a manifest may hold")
                      .arg(kManifestLimit);
            // Size is not retried: the loop stops and the refusal below uses this why.
            break;
        }
        if (fetch(remote + QStringLiteral(".sig"), signature.path()) != Fetched::Whole) {
            why = remote + QStringLiteral(": no signature file");
            continue;
        }
        // The signature file is read with a fixed 1024-byte bound.
        const QByteArray signatureText = readBounded(signature.path(), 1024, &tooLarge);
        manifest = checkedManifest(bytes, signatureText, publicKey, &why);
        // The bytes are kept so their digest can be compared with the one stored under the same
        // number.
        manifestBytes = bytes;
    }
    if (!manifest) {
        refuse(QStringLiteral("invalid"), why);
        return;
    }
    // An equal sequence is allowed, so workstations can read the same manifest again;
    // sameNumberSameManifest then makes sure it is the same bytes.
    if (manifest->sequence < highest) {
        refuse(QStringLiteral("older"),
               QStringLiteral("the update folder's manifest %1 is older than manifest %2 "
                              "already seen at this site")
                   .arg(manifest->sequence)
                   .arg(highest));
        return;
    }
    if (manifest->expiredAt(QDateTime::currentDateTimeUtc())) {
        refuse(QStringLiteral("expired"),
               QStringLiteral("the update folder's manifest %1 expired on %2")
                   .arg(manifest->sequence)
                   .arg(manifest->expires.toString(Qt::ISODate)));
        return;
    }
    // A false return has already gone through refuse, so the constructor only stops here.
    if (!sameNumberSameManifest(*manifest, manifestBytes))
        return;
    // Only ever raised: one conditional statement, whichever workstation comes first.
    if (manifest->sequence > highest
        && !sqlExec(m_connection,
                    QStringLiteral("insert into gblpar (nompar, valpar) values (?, ?) "
                                   "on duplicate key update valpar = if(cast(valpar as unsigned) "
                                   "< cast(values(valpar) as unsigned), values(valpar), valpar)"),
                    {m_sequenceKey, QString::number(manifest->sequence)}, &error)) {
        // Only a failed statement refuses. If another workstation has meanwhile stored 12 while
        // this one offers 10, the if() keeps 12 and this step still goes on with manifest 10.
        refuse(QStringLiteral("invalid"),
               QStringLiteral("the manifest's sequence number cannot be kept: ")
                   + sqlErrorText(error));
        return;
    }
    // Only here does the gate become InForce; every earlier return leaves it Open or Refused.
    m_manifest = *manifest;
    m_state = State::InForce;
    qCDebug(lcUpdate) << "update manifest" << m_manifest.sequence << "accepted";
}

// The stored value is the number, a space and the hex digest. Example: the row holds 9 with digest
// A and this manifest is 9 with digest B. The condition 9 < 9 fails, so the row keeps A, the
// read-back shows 9 with another digest, and the step is refused. A manifest 10 would replace the
// row with 10 and B.
bool ReleaseGate::sameNumberSameManifest(const ReleaseManifest &manifest, const QByteArray &json)
{
    // The site keeps the digest of the manifest it accepted with its number;
    // only a higher number replaces it, in one statement whichever
    // workstation comes first. A manifest under a number already accepted
    // is that very manifest, or a folder rewritten behind the publisher.
    const QString key = m_sequenceKey + QStringLiteral("sha");
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
    QSqlError error;
    if (!sqlExec(m_connection,
                 QStringLiteral("insert into gblpar (nompar, valpar) values (?, ?) "
                                "on duplicate key update valpar = "
                                "if(cast(substring_index(valpar, ' ', 1) as unsigned) < "
                                "cast(substring_index(values(valpar), ' ', 1) as unsigned), "
                                "values(valpar), valpar)"),
                 {key, QString::number(manifest.sequence) + u' ' + digest}, &error)) {
        refuse(QStringLiteral("invalid"),
               QStringLiteral("the manifest's digest cannot be kept: ") + sqlErrorText(error));
        return false;
    }
    // The row is read back after the write, so the comparison sees whichever value won, this
    // workstation's or another's.
    QSqlQuery held = sqlSelect(
        m_connection, QStringLiteral("select valpar from gblpar where nompar = ?"), {key}, &error);
    if (!held.isActive() || !held.next()) {
        refuse(QStringLiteral("invalid"),
               QStringLiteral("the manifest's digest cannot be read: ") + sqlErrorText(error));
        return false;
    }
    const QStringList kept = held.value(0).toString().split(u' ');
    // A kept number that differs from this manifest's is not a refusal here; only the same number
    // with other contents is.
    if (kept.value(0).toLongLong() == manifest.sequence && kept.value(1) != digest) {
        refuse(QStringLiteral("invalid"),
               QStringLiteral("the update folder's manifest %1 is not the manifest %1 this site "
                              "accepted: same number, other contents")
                   .arg(manifest.sequence));
        return false;
    }
    return true;
}

// Outside InForce the state alone decides: Open accepts every file, Refused none. A leading "v7/"
// is dropped, so "v7/NAME" is looked up as NAME.
bool ReleaseGate::accepts(const QString &remote, const QString &local, QString *why) const
{
    if (m_state != State::InForce)
        return m_state == State::Open;
    const QString name = remote.startsWith(QStringLiteral("v7/")) ? remote.mid(3) : remote;
    return fileMatchesManifest(m_manifest, name, local, why);
}

void ReleaseGate::refuse(const QString &kind, const QString &why)
{
    // The state is set before anything can fail below, so the refusal holds even if the audit or
    // the messages cannot be written.
    m_state = State::Refused;
    m_refusal = why;
    qCWarning(lcUpdate).noquote() << "update refused, nothing installed:" << why;
    writeAudit(QStringLiteral("Update Manifest ") + why);
    // One message a day for each kind, whichever workstation claims it: the
    // claim is a single conditional write of the day into gblpar.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QSqlError error;
    // The insert affects a row only when it creates the key or changes its value. A second refusal
    // of the same kind on the same day leaves the row unchanged, numRowsAffected is 0, and no
    // messages go out.
    QSqlQuery claim = sqlSelect(m_connection,
                                QStringLiteral("insert into gblpar (nompar, valpar) values (?, ?) "
                                               "on duplicate key update valpar = values(valpar)"),
                                {QStringLiteral("updref_") + kind, today}, &error);
    if (!claim.isActive() || claim.numRowsAffected() <= 0)
        return;
    // When the administrator list cannot be read, only a warning is logged; the refusal itself
    // stands.
    const std::optional<QStringList> admins = administratorIds(m_connection, &error);
    if (!admins)
        qCWarning(lcUpdate).noquote()
            << "the administrators cannot be told of the refusal:" << sqlErrorText(error);
    // Each administrator gets one sysmsg row, with why cut to 200 characters; the result of each
    // insert is not checked.
    for (const QString &userid : admins.value_or(QStringList()))
        sqlExec(m_connection,
                QStringLiteral("insert into sysmsg (tipmsg,usrini,usrfin,detmsg,fecmsg) "
                               "values (1,?,?,?,?)"),
                {QStringLiteral("Talmeno System"), userid,
                 QStringLiteral("Actualizacion rechazada: ") + why.left(200),
                 SqlDate(QDateTime::currentDateTime(), 0)},
                &error);
}
