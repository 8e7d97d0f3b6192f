/*
 * Checks an update folder as the workstations will find it and prints every problem found, or a
 * one-line summary when there is none. verifyCommand parses the arguments, opens the folder as a
 * release folder or a shared one, and runs Verify, which lists it once and reads each present file
 * at most once through a cache. The manifest is checked first, since later checks compare what the
 * folder holds with what the manifest gives, and they do so only when a manifest was read. A
 * release folder then has its patch catalogue and patch files, module versions and archives, and
 * the seven system files checked; a shared folder has its programs' own versions compared instead.
 * Exit status is 2 for bad arguments or a folder that cannot be opened, 1 when problems are found,
 * and 0 otherwise.
 */
#include "publish/publisher.h"

#include "base/signature.h"
#include "publish/releasefolder.h"
#include "publish/systemset.h"
#include "update/expand.h"
#include "update/patchrecords.h"
#include "update/releasemanifest.h"
#include "update/transferlimits.h"
#include "update/versions.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

class Verify
{
public:
    Verify(ReleaseFolder &folder, const QString &publicKey, bool shared)
        : m_folder(folder)
        , m_publicKey(publicKey)
        , m_shared(shared)
    {
    }

    void run()
    {
        QString why;
        // Without a listing nothing else can be checked.
        if (!m_folder.list(&m_names, &why)) {
            problem(QString(), why);
            return;
        }
        // Each bad name is reported, and checking goes on.
        for (const QString &name : std::as_const(m_names)) {
            if (!isReleaseFileName(name))
                problem(name,
                        QStringLiteral("not a name a manifest may hold; workstations would "
                                       "refuse a manifest naming it"));
        }
        // Runs first, so m_manifest and m_haveManifest are set before the other checks compare
        // against them.
        checkManifest();
        if (m_shared) {
            checkSharedPrograms();
            return;
        }
        checkCatalogue();
        checkModules();
        checkSystem();
    }

    // One line per fault, prefixed by where the file is, in the order the checks run.
    QStringList problems;
    QString summary;

private:
    void problem(const QString &name, const QString &text)
    {
        problems << (name.isEmpty() ? text : m_folder.where(name) + QStringLiteral(": ") + text);
    }

    QByteArray read(const QString &name, bool *exists = nullptr)
    {
        // Only present files are cached, so a missing file is asked for again each time it is
        // read.
        if (m_cache.contains(name)) {
            if (exists)
                *exists = true;
            return m_cache.value(name);
        }
        QByteArray data;
        bool there = false;
        QString why;
        // A failed read is reported under the file's name, and the caller goes on with whatever
        // data holds.
        if (!m_folder.read(name, &data, &there, &why))
            problem(name, why);
        if (exists)
            *exists = there;
        if (there)
            m_cache.insert(name, data);
        return data;
    }

    // The file expanded as the workstation expands it; empty path on failure.
    QString expanded(const QString &name)
    {
        // The bytes are copied into the work folder first, because expandFile works on files on
        // disk; the result goes beside them as NAME.expanded.
        const QString source = m_work.filePath(name);
        const QString target = m_work.filePath(name + QStringLiteral(".expanded"));
        QFile file(source);
        const QByteArray data = read(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return {};
        file.close();
        QString why;
        // As a workstation with the default caps expands it.
        if (!expandFile(source, target, true, transferLimits(name, InstallationData()).maxBytes,
                        &why)) {
            problem(name, QStringLiteral("does not expand: ") + why);
            return {};
        }
        return target;
    }

    void checkManifest()
    {
        const QString name = QLatin1String(kManifestName);
        bool exists = false;
        const QByteArray json = read(name, &exists);
        if (!exists) {
            problem(name, QStringLiteral("missing; workstations with a key find no manifest"));
            return;
        }
        QString why;
        std::optional<ReleaseManifest> manifest;
        // Without a key the manifest is only parsed; with one, its signature file must exist and
        // checkedManifest must accept json against it.
        if (m_publicKey.isEmpty()) {
            manifest = parseManifest(json, &why);
        } else {
            bool signed_ = false;
            const QByteArray signature = read(QLatin1String(kManifestSignatureName), &signed_);
            if (!signed_) {
                problem(QLatin1String(kManifestSignatureName), QStringLiteral("missing"));
                return;
            }
            manifest = checkedManifest(json, signature, m_publicKey, &why);
        }
        if (!manifest) {
            problem(name, why);
            return;
        }
        m_manifest = *manifest;
        // An expired manifest is reported, and checking goes on.
        if (m_manifest.expiredAt(QDateTime::currentDateTimeUtc()))
            problem(name,
                    QStringLiteral("expired on %1").arg(m_manifest.expires.toString(Qt::ISODate)));
        for (auto it = m_manifest.files.cbegin(); it != m_manifest.files.cend(); ++it) {
            bool there = false;
            const QByteArray data = read(it.key(), &there);
            if (!there) {
                problem(it.key(), QStringLiteral("named by the manifest but missing"));
                continue;
            }
            // Size and SHA-256 of the bytes found must both match the entry; the message shows
            // only sizes, so equal sizes there mean the hash differs.
            const ReleaseFile found = releaseFileOf(data);
            if (found.size != it->size || found.sha256 != it->sha256)
                problem(it.key(),
                        QStringLiteral("differs from the manifest (%1 bytes, %2 listed)")
                            .arg(found.size)
                            .arg(it->size));
        }
        // Every other listed file must be named by the manifest; the manifest and its signature
        // are exempt, as the manifest does not name them.
        for (const QString &present : std::as_const(m_names)) {
            if (present != name && present != QLatin1String(kManifestSignatureName)
                && !m_manifest.files.contains(present))
                problem(present, QStringLiteral("not in the manifest"));
        }
        // Set even when listed files were wrong, so the later checks still compare versions
        // against it.
        m_haveManifest = true;
    }

    void checkRecords(const QString &name, const std::function<void(int, const QByteArray &)> &each)
    {
        // A record over kPatchRecordLimit stops the split, and the one reported is the next after
        // those read, records.size() + 1.
        const QByteArray data = read(name);
        PatchReadEnd end = PatchReadEnd::EndOfFile;
        const QList<QByteArray> records = splitPatchRecords(data, &end);
        if (end == PatchReadEnd::TooLong)
            problem(name,
                    QStringLiteral("record %1 is over %2 bytes; it and all after it are not read")
                        .arg(records.size() + 1)
                        .arg(kPatchRecordLimit));
        qsizetype used = 0;
        for (const QByteArray &record : records)
            used += record.size();
        // Line ends are dropped before comparing with the bytes the records used; anything
        // non-blank past those was never closed by ";" and is never read.
        QByteArray rest = data;
        rest.replace('\r', QByteArray()).replace('\n', QByteArray());
        if (end == PatchReadEnd::EndOfFile && rest.size() > used
            && !rest.mid(used).trimmed().isEmpty())
            problem(name, QStringLiteral("ends with bytes without \";\", which are not read"));
        // Records are numbered from 1 in messages.
        int number = 0;
        for (const QByteArray &record : records)
            each(++number, record);
    }

    void checkCatalogue()
    {
        const QString name = QStringLiteral("dbcab.db");
        // A folder without a catalogue has no patches to check.
        if (!m_names.contains(name))
            return;
        QString previous;
        checkRecords(name, [&](int number, const QByteArray &bytes) {
            const QString record = recordText(bytes);
            const CatalogueEntry entry = catalogueEntry(record);
            const QString at = QStringLiteral("record %1 (%2): ").arg(number).arg(entry.code);
            // Fewer than 23 characters cannot hold code, date and file name; such a record is
            // skipped without updating previous or the highest patch.
            if (record.size() < 23) {
                problem(name, at + QStringLiteral("shorter than code, date and file name"));
                return;
            }
            if (!ymdtodate(entry.date).isValid())
                problem(name, at + QStringLiteral("\"%1\" is not a date yyyymmdd").arg(entry.date));
            // Each code must be newer than the one before it as isNewerPatch judges; the first
            // record has nothing to compare against.
            if (!previous.isEmpty() && !isNewerPatch(previous, entry.code))
                problem(name, at + QStringLiteral("not newer than %1 before it").arg(previous));
            previous = entry.code;
            // The last long-enough record's code is taken as the highest, which matches the real
            // highest when no order problem is reported.
            m_highestPatch = entry.code;
            // The record's file name is trimmed of its padding and given ".qry"; it must be in the
            // folder listing.
            const QString file = entry.name.trimmed() + QStringLiteral(".qry");
            if (!m_names.contains(file)) {
                problem(name, at + QStringLiteral("names %1, which is missing").arg(file));
                return;
            }
            checkPatchFile(file);
            ++m_patchFiles;
        });
        // Compared only when the manifest was read; with no long-enough record the catalogue side
        // is empty.
        if (m_haveManifest && m_manifest.patchVersion != m_highestPatch)
            problem(QLatin1String(kManifestName),
                    QStringLiteral("gives patch %1, the catalogue %2")
                        .arg(m_manifest.patchVersion, m_highestPatch));
    }

    void checkPatchFile(const QString &name)
    {
        QSet<QString> positions;
        checkRecords(name, [&](int number, const QByteArray &bytes) {
            const QString record = recordText(bytes);
            const QString at = QStringLiteral("record %1: ").arg(number);
            // A record must read "NN M command;": two position characters, a letter at index 3 for
            // the mode, and some command after it; for "01 A x;" the mode is A.
            if (record.size() < 6 || !record.at(3).isLetter()) {
                problem(name, at + QStringLiteral("not \"NN M command;\""));
                return;
            }
            // For mode D the command from index 5 on must contain %; "02 D UPDATE t SET x=1;" is
            // reported.
            if (record.at(3) == u'D' && !record.mid(5).contains(u'%'))
                problem(name,
                        at
                            + QStringLiteral("a command for every company (D) without its "
                                             "% placeholder; every company would fail it"));
            // The position is the first two characters; every repeat after the first is reported.
            if (positions.contains(record.left(2)))
                problem(name,
                        at
                            + QStringLiteral("position %1 comes twice; the second is never loaded")
                                  .arg(record.left(2)));
            positions.insert(record.left(2));
        });
    }

    void checkModules()
    {
        // module03.ver gives code 03 and expects module03.zip beside it.
        static const QRegularExpression pattern(QStringLiteral("^module(\\d\\d)\\.ver$"));
        for (const QString &name : std::as_const(m_names)) {
            const auto match = pattern.match(name);
            if (!match.hasMatch())
                continue;
            const QString code = match.captured(1);
            // The first nine characters with blanks trimmed: "5.2.1    " gives "5.2.1".
            const QString version =
                QString::fromLatin1(read(name).left(kVersionFileChars)).trimmed();
            const QString archive = QStringLiteral("module") + code + QStringLiteral(".zip");
            ++m_modules;
            // A module the manifest does not give compares against an empty version, so it is
            // reported.
            if (m_haveManifest && m_manifest.moduleVersions.value(code) != version)
                problem(QLatin1String(kManifestName),
                        QStringLiteral("gives module %1 version %2, %3 says %4")
                            .arg(code, m_manifest.moduleVersions.value(code), name, version));
            if (!m_names.contains(archive)) {
                problem(archive, QStringLiteral("missing beside %1").arg(name));
                continue;
            }
            // The archive is expanded as a workstation would expand it, and the version inside the
            // program is compared with the .ver file's; an archive that does not expand has
            // already been reported.
            const QString program = expanded(archive);
            if (program.isEmpty())
                continue;
            const QString inside = filever(program);
            if (inside != version)
                problem(archive,
                        QStringLiteral("holds version \"%1\", %2 says \"%3\"")
                            .arg(inside, name, version));
        }
    }

    void checkSystem()
    {
        const QString name = QStringLiteral("system.ver");
        if (!m_names.contains(name))
            return;
        // Read as the module .ver files are: the first nine characters, trimmed.
        m_systemVersion = QString::fromLatin1(read(name).left(kVersionFileChars)).trimmed();
        if (m_haveManifest && m_manifest.systemVersion != m_systemVersion)
            problem(QLatin1String(kManifestName),
                    QStringLiteral("gives system version %1, system.ver says %2")
                        .arg(m_manifest.systemVersion, m_systemVersion));
        for (const SystemSetFile &file : kSystemSet) {
            const QString part = systemSetName(file.number);
            // Each of syspatch.z01 to .z07 must be present; a missing one does not stop the others
            // being checked.
            if (!m_names.contains(part)) {
                problem(part, QStringLiteral("missing: a system update needs all seven files"));
                continue;
            }
            // Only 01 to 05 are compressed; 06 and 07 are taken as they are and not expanded.
            if (!file.compressed)
                continue;
            const QString expandedPath = expanded(part);
            // Every compressed file is expanded so that one failing to expand is reported, but
            // only z01, talmeno.exe, has its version compared with system.ver.
            if (file.number != 1 || expandedPath.isEmpty())
                continue;
            const QString inside = filever(expandedPath);
            if (inside != m_systemVersion)
                problem(part,
                        QStringLiteral("holds version \"%1\", system.ver says \"%2\"")
                            .arg(inside, m_systemVersion));
        }
    }

    // A shared folder holds the programs as they are: each carries the
    // version the manifest gives it.
    void checkSharedPrograms()
    {
        static const QRegularExpression pattern(QStringLiteral("^module(\\d\\d)\\.exe$"));
        for (const QString &name : std::as_const(m_names)) {
            const auto match = pattern.match(name);
            if (!match.hasMatch())
                continue;
            ++m_modules;
            // A shared folder is always local, so where() is a path and filever reads the program
            // in place.
            const QString inside = filever(m_folder.where(name));
            if (m_haveManifest && m_manifest.moduleVersions.value(match.captured(1)) != inside)
                problem(name,
                        QStringLiteral("holds version \"%1\", the manifest says \"%2\"")
                            .arg(inside, m_manifest.moduleVersions.value(match.captured(1))));
        }
        // The main program under this system's name; without it the system version and the other
        // core files are not checked.
        const QString main = sharedName(kSystemSet[0]);
        if (!m_names.contains(main))
            return;
        m_systemVersion = filever(m_folder.where(main));
        if (m_haveManifest && m_manifest.systemVersion != m_systemVersion)
            problem(main,
                    QStringLiteral("holds version \"%1\", the manifest says \"%2\"")
                        .arg(m_systemVersion, m_manifest.systemVersion));
        for (const SystemSetFile &file : kSystemSet) {
            if (platform::coreFileName(QLatin1String(file.name)).isEmpty())
                continue; // not read by the workstations of this system
            if (!m_names.contains(sharedName(file)))
                problem(sharedName(file),
                        QStringLiteral("missing: a system update needs every core file"));
        }
    }

public:
    QString describe() const
    {
        // Called only when no problem was found; empty system or patch versions show as "none".
        return QStringLiteral("%1: manifest %2 (expires %3), %4 files, system %5, %6 module(s), "
                              "%7 patch file(s) up to %8: all correct")
            .arg(m_folder.where(QString()))
            .arg(m_manifest.sequence)
            .arg(m_manifest.expires.toString(Qt::ISODate))
            .arg(m_manifest.files.size())
            .arg(m_systemVersion.isEmpty() ? QStringLiteral("none") : m_systemVersion)
            .arg(m_modules)
            .arg(m_patchFiles)
            .arg(m_highestPatch.isEmpty() ? QStringLiteral("none") : m_highestPatch);
    }

private:
    ReleaseFolder &m_folder;
    QString m_publicKey;
    bool m_shared = false;
    QStringList m_names;
    // The bytes of each file read and found, by name.
    QMap<QString, QByteArray> m_cache;
    // Holds the copies and expansions; QTemporaryDir removes it when Verify is destroyed.
    QTemporaryDir m_work;
    ReleaseManifest m_manifest;
    bool m_haveManifest = false;
    QString m_highestPatch;
    QString m_systemVersion;
    int m_modules = 0;
    int m_patchFiles = 0;
};

} // namespace

int verifyCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    QString publicKey;
    QString root;
    bool shared = false;
    FtpAccess access;
    // Options may come in any order; one bare argument is the root, and anything else (a second
    // root, an unknown option, or an option missing its value) gives usage and status 2.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == u"--shared") {
            shared = true;
        } else if (arguments[i] == u"--ca-file" && i + 1 < arguments.size()) {
            access.caFile = arguments[++i];
        } else if (arguments[i] == u"--key" && i + 1 < arguments.size()) {
            const QString key = arguments[++i];
            QFile file(key);
            // The update.pub file, or its text as [Update] PublicKey holds it.
            publicKey = file.open(QIODevice::ReadOnly)
                ? QString::fromLatin1(file.read(1024)).trimmed()
                : key;
            // Either way the result must be a public key, or verification stops before the folder
            // is opened.
            if (!updatesig::isPublicKey(publicKey)) {
                err << "talbase: " << key
                    << " is not a public key (update.pub or its Base64 text)\n";
                return 2;
            }
        } else if (root.isEmpty() && !arguments[i].startsWith(QStringLiteral("--"))) {
            root = arguments[i];
        } else {
            err << "usage: talbase verify [--key PUBLIC] [--ca-file CAS] [--shared] "
                   "ROOT|ftp[s]://user@host:port/\n";
            return 2;
        }
    }
    if (root.isEmpty()) {
        err << "usage: talbase verify [--key PUBLIC] [--ca-file CAS] [--shared] "
               "ROOT|ftp[s]://user@host:port/\n";
        return 2;
    }
    QString why;
    // --shared opens the root itself as a local folder, and the CA file is not used there.
    const std::unique_ptr<ReleaseFolder> folder =
        shared ? openSharedFolder(root, &why) : openReleaseFolder(root, &why, access);
    if (!folder) {
        err << "talbase: " << why << '\n';
        return 2;
    }
    Verify verify(*folder, publicKey, shared);
    verify.run();
    // Any problem lists all of them and gives 1; no summary is printed then.
    if (!verify.problems.isEmpty()) {
        for (const QString &line : std::as_const(verify.problems))
            out << line << '\n';
        return 1;
    }
    // Without --key the manifest was only parsed, and the summary says so.
    out << verify.describe() << (publicKey.isEmpty() ? " (signature not checked: no --key)" : "")
        << '\n';
    return 0;
}
