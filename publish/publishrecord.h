#pragma once

#include "update/releasemanifest.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// A manifest with its signature, as published.
struct SignedRelease
{
    QByteArray json;
    QByteArray signature;
    ReleaseManifest manifest;
};

// A release a publish was writing: the manifest the folder held when it
// started (empty: none), the new files and the signed manifest naming them,
// and what was asked (the command's fingerprint).
struct PendingRelease
{
    QByteArray startJson;
    SignedRelease release;
    QMap<QString, QByteArray> files;
    QByteArray command;
};

// What publish keeps for each folder it publishes to, apart from the folder
// (beside the key, or where the administrator names): the last manifest it
// signed there, so a manifest deleted or replaced on the server is
// recognised; and the release it is writing until it is wholly in place, so
// an interrupted publish is finished by the next one rather than repeated.
class PublishRecord
{
public:
    // dir: the record's folder; folderIdentity: the update folder it is about.
    PublishRecord(const QString &dir, const QString &folderIdentity);

    QString where() const { return m_dir; }

    // The last release signed for the folder; nullopt when none is kept.
    // False with why when what is kept is not a manifest publicKey signed.
    bool last(const QString &publicKey, std::optional<SignedRelease> *release, QString *why) const;
    bool keepLast(const SignedRelease &release, QString *why);

    bool pending(const QString &publicKey, std::optional<PendingRelease> *release,
                 QString *why) const;
    bool keepPending(const PendingRelease &release, QString *why);
    bool dropPending(QString *why);

private:
    QString m_dir;
    QString m_identity;
};

// The record's folder under base (by default "update.published/" beside the
// key file) for what key names: one folder for each update folder and key.
QString publishRecordDir(const QString &base, const QString &key);
