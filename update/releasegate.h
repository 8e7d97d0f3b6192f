#pragma once

#include "update/releasemanifest.h"

#include <QString>

#include <functional>

// The manifest check that opens an update step (self-update, module update,
// patch step). Without an update-signing key it refuses the step. The step
// reads "v7/release.json" first and then takes a file only when its size and
// SHA-256 are the manifest's. A manifest that is older than the highest one
// the site has seen (gblpar "updseq", shared by all workstations), expired,
// unsigned or malformed, or another manifest under the number the site
// accepted (gblpar "updseqsha", its digest), refuses the whole step: a log line, an audit row and,
// once a day for each kind of refusal, a message to the administrators.
//
// Until a workstation of the site has accepted a first manifest, a folder
// without one is served as before, each file with its NAME.sig; from then on
// a missing manifest is a refusal too.
class ReleaseGate
{
public:
    // Fetches remote ("v7/...") into local.
    enum class Fetched {
        Whole, // the whole file arrived
        Missing, // not there, or it could not be fetched
        TooLarge, // larger than a file of its kind may be
    };
    using Fetch = std::function<Fetched(const QString &remote, const QString &local)>;

    // Without a key nothing is fetched and the step is refused.
    // connection: the database where the site's sequence and the refusals go;
    // sequence: the gblpar key of the highest manifest seen from this source;
    // folder: what goes before "release.json" in what is fetched and said.
    ReleaseGate(const QString &publicKey, const Fetch &fetch, const QString &connection,
                const QString &sequence = sequenceKey(),
                const QString &folder = QStringLiteral("v7/"));

    // A manifest was accepted: every file is checked against it.
    bool inForce() const { return m_state == State::InForce; }
    // Nothing may be installed at this step.
    bool refused() const { return m_state == State::Refused; }
    const QString &refusal() const { return m_refusal; }
    const ReleaseManifest &manifest() const { return m_manifest; }

    // With the manifest in force: true when local holds what the manifest
    // names for remote ("v7/NAME"). why says what differs.
    bool accepts(const QString &remote, const QString &local, QString *why) const;

    // The gblpar keys that hold the highest sequence seen: from the update
    // server, and from the shared folder (published apart, so numbered apart).
    static QString sequenceKey();
    static QString sharedSequenceKey();

private:
    enum class State { Open, InForce, Refused };
    void refuse(const QString &kind, const QString &why);
    // False (refused) when the site accepted another manifest of this number.
    bool sameNumberSameManifest(const ReleaseManifest &manifest, const QByteArray &json);

    QString m_connection;
    QString m_sequenceKey;
    State m_state = State::Open;
    QString m_refusal;
    ReleaseManifest m_manifest;
};
