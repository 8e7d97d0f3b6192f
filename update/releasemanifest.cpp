#include "update/releasemanifest.h"

#include "base/signature.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

constexpr int kFormat = 1;

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

QString isoUtc(const QDateTime &when)
{
    return when.toUTC().toString(Qt::ISODate);
}

bool isFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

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
    manifest.sequence = sequence.toInteger(-1);
    if (!sequence.isDouble() || manifest.sequence < 1) {
        fail(why, QStringLiteral("the manifest has no sequence number"));
        return std::nullopt;
    }
    manifest.published =
        QDateTime::fromString(root.value(QStringLiteral("published")).toString(), Qt::ISODate);
    manifest.expires =
        QDateTime::fromString(root.value(QStringLiteral("expires")).toString(), Qt::ISODate);
    if (!manifest.expires.isValid()) {
        fail(why, QStringLiteral("the manifest has no expiry"));
        return std::nullopt;
    }
    const QJsonObject versions = root.value(QStringLiteral("versions")).toObject();
    manifest.systemVersion = versions.value(QStringLiteral("system")).toString();
    manifest.patchVersion = versions.value(QStringLiteral("patch")).toString();
    const QJsonObject modules = versions.value(QStringLiteral("modules")).toObject();
    for (auto it = modules.constBegin(); it != modules.constEnd(); ++it)
        manifest.moduleVersions.insert(it.key(), it.value().toString());
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    const QJsonObject files = root.value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        ReleaseFile file;
        file.size = entry.value(QStringLiteral("size")).toInteger(-1);
        const QString sha = entry.value(QStringLiteral("sha256")).toString();
        if (!isFileName(it.key()) || file.size < 0 || !hex.match(sha).hasMatch()) {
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
    if (!updatesig::verifyDetached(json, signatureText, publicKey, &reason)) {
        fail(why, QStringLiteral("%1: %2").arg(QLatin1String(kManifestName), reason));
        return std::nullopt;
    }
    return parseManifest(json, why);
}

ReleaseFile releaseFileOf(const QByteArray &data)
{
    return {data.size(), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()};
}

bool fileMatchesManifest(const ReleaseManifest &manifest, const QString &name, const QString &path,
                         QString *why)
{
    const auto entry = manifest.files.constFind(name);
    if (entry == manifest.files.cend())
        return fail(why, QStringLiteral("%1 is not in the manifest").arg(name));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (file.size() != entry->size)
        return fail(why,
                    QStringLiteral("%1 has %2 bytes, the manifest says %3")
                        .arg(name)
                        .arg(file.size())
                        .arg(entry->size));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return fail(why, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (hash.result().toHex() != entry->sha256)
        return fail(
            why, QStringLiteral("%1 differs from the file the manifest names (SHA-256)").arg(name));
    return true;
}
