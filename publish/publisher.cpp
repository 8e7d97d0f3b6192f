/*
 * Runs the publish command, which turns the given SQL patches, module programs and system files
 * into a new signed release in an update folder. publishCommand parses the options, reads the key,
 * opens the folder and its PublishRecord, and takes the folder lock. It then clears leftovers and
 * finishes any release the record holds as pending. Publish plans next: it lists the folder, picks
 * the signed base, checks the folder against it, collects the planned writes and builds the
 * manifest; sign must follow plan, and write must follow sign. Each refusal is a thrown Refused
 * that ends the command with exit code 1.
 */
#include "publish/publisher.h"

#include "base/signature.h"
#include "platform/installscript.h"
#include "publish/patchsql.h"
#include "publish/publishrecord.h"
#include "publish/releasefolder.h"
#include "publish/systemset.h"
#include "update/patchrecords.h"
#include "update/regularfile.h"
#include "update/releasemanifest.h"
#include "update/versions.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <zlib.h>

namespace {

// Days from publishing until the manifest expires, unless --expires gives another count from 0 to
// 3650.
constexpr int kDefaultExpiryDays = 30;
// No more than this many bytes of the key file are read.
constexpr qint64 kKeyFileLimit = 4096;
// The largest input readInput accepts: 512 MiB.
constexpr qint64 kInputLimit = 512 * 1024 * 1024;

// Filled by parse; patches and patchModes stay index-aligned, with one mode byte per patch in the
// order given.
struct Options
{
    QString keyFile;
    QString root;
    QString version;
    QStringList patches;
    QByteArray patchModes; // 'M' or 'D', one for each of patches
    QList<std::pair<QString, QString>> modules; // code, program
    QString system;
    QList<std::pair<QString, QString>> files; // name, path
    int expiresDays = kDefaultExpiryDays;
    bool dryRun = false;
    bool shared = false; // the shared folder's layout: programs as they are, at the top
    QStringList adopt; // files of the folder taken in as they are now
    bool firstPublish = false; // the folder's files signed as they are: no signed manifest yet
    QString recordDir; // where the publish record is kept; empty: beside the key
    QString caFile; // CAs for an ftps:// folder
    QStringList arguments; // as given, for the command's fingerprint
};

// A refusal: the message, and nothing written.
struct Refused
{
    QString text;
};

// Two digits from 00 to 18: "7" and "19" are refused.
bool isModuleCode(const QString &code)
{
    static const QRegularExpression pattern(QStringLiteral("^(0[0-9]|1[0-8])$"));
    return pattern.match(code).hasMatch();
}

// One digit, a dot, two digits, a dot and two digits: "7.01.06" passes, "7.1.6" does not.
bool isPatchCode(const QString &code)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]\\.[0-9]{2}\\.[0-9]{2}$"));
    return pattern.match(code).hasMatch();
}

// 7.01.06 -> 7.01.07, 7.01.99 -> 7.02.00; empty past 9.99.99.
QString nextPatchCode(const QString &code)
{
    if (!isPatchCode(code))
        return {};
    // The code is read as one number, 7.01.99 as 70199; plus one gives 70200, printed back as
    // 7.02.00.
    int value =
        code.left(1).toInt() * 10000 + code.mid(2, 2).toInt() * 100 + code.mid(5, 2).toInt();
    if (++value > 99999)
        return {};
    return QStringLiteral("%1.%2.%3")
        .arg(value / 10000)
        .arg(value / 100 % 100, 2, 10, QLatin1Char('0'))
        .arg(value % 100, 2, 10, QLatin1Char('0'));
}

// The patch file's name, seven characters as the catalogue's column: P070106.
QString patchFileName(const QString &code)
{
    QString digits = code;
    digits.remove(u'.');
    // A valid code always leaves five digits, which are padded to six: 7.01.06 gives 70106, then
    // 070106.
    return QStringLiteral("P") + digits.rightJustified(6, u'0');
}

// Uses zlib at level 9 into a buffer of compressBound size, then shrinks it to what was written;
// the result is empty when compress2 fails.
QByteArray compressed(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 9)
        != Z_OK)
        return {};
    out.resize(qsizetype(size));
    return out;
}

// The shared layout names a module's program by its code: "07" gives module07.exe.
QString sharedModuleName(const QString &code)
{
    return QStringLiteral("module") + code + QStringLiteral(".exe");
}

QByteArray versionFile(const QString &version)
{
    // Padded with blanks to kVersionFileChars, in Latin-1, then CRLF; programVersion has already
    // refused anything longer or non-ASCII.
    return version.leftJustified(kVersionFileChars, u' ').toLatin1() + "\r\n";
}

QString versionIn(const QByteArray &verFile)
{
    // Reads back versionFile's layout: the first kVersionFileChars bytes with blanks trimmed;
    // empty data gives an empty version.
    return QString::fromLatin1(verFile.left(kVersionFileChars)).trimmed();
}

// The administrator's own files: a link to a regular file is taken, a
// device or FIFO is not, and nothing larger than an update file is read.
QByteArray readInput(const QString &path)
{
    // Any status other than Read becomes a refusal carrying the reader's reason.
    regularfile::Result read = regularfile::read(path, kInputLimit, regularfile::Links::Follow);
    if (read.status != regularfile::Status::Read)
        throw Refused {read.why};
    return std::move(read.data);
}

// The program's version, read as the workstation reads it.
QString programVersion(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw Refused {QStringLiteral("%1 is not a file").arg(path)};
    const QString version = filever(path);
    if (version.isEmpty())
        throw Refused {QStringLiteral("%1 carries no version (no version resource, no "
                                      "\"Talmeno\" version note)")
                           .arg(path)};
    // toLatin1 equals toUtf8 only when every character is ASCII, so this also refuses any accented
    // character.
    if (version.size() > kVersionFileChars || version.toLatin1() != version.toUtf8())
        throw Refused {QStringLiteral("the version \"%1\" of %2 does not fit the nine characters "
                                      "of a .ver file")
                           .arg(version, path)};
    return version;
}

QByteArray secretKeyFrom(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Refused {QStringLiteral("cannot read the key %1: %2").arg(path, file.errorString())};
    // Leading and trailing blanks, such as a final newline, are trimmed before decoding.
    const QByteArray text = file.read(kKeyFileLimit).trimmed();
    const auto key = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Checked before isSecretKey, so giving the public key gets its own message rather than the
    // generic one.
    if (key && updatesig::isPublicKey(QString::fromLatin1(text)))
        throw Refused {QStringLiteral("%1 holds the public key; publish signs with the secret "
                                      "key (update.key, not update.pub)")
                           .arg(path)};
    if (!key || !updatesig::isSecretKey(*key))
        throw Refused {QStringLiteral("%1 does not hold a secret signing key").arg(path)};
    return *key;
}

std::pair<QString, QString> pairOf(const QString &text, const QString &option)
{
    // Split at the first "=": "a=b=c" gives ("a", "b=c"), while "=x" and "x=" are refused.
    const qsizetype at = text.indexOf(u'=');
    if (at <= 0 || at == text.size() - 1)
        throw Refused {QStringLiteral("%1 wants NAME=PATH, not \"%2\"").arg(option, text)};
    return {text.left(at), text.mid(at + 1)};
}

Options parse(const QStringList &arguments)
{
    Options options;
    // The three flags stand alone, and every other argument takes the next one as its value. A
    // later --key or --to therefore overrides an earlier one, and a stray word is refused.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &option = arguments[i];
        if (option == u"--dry-run") {
            options.dryRun = true;
            continue;
        }
        if (option == u"--shared") {
            options.shared = true;
            continue;
        }
        if (option == u"--first-publish") {
            options.firstPublish = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            throw Refused {QStringLiteral("%1 needs a value").arg(option)};
        const QString value = arguments[++i];
        if (option == u"--key")
            options.keyFile = value;
        else if (option == u"--to")
            options.root = value;
        else if (option == u"--version")
            options.version = value;
        else if (option == u"--patch" || option == u"--company-patch") {
            options.patches << value;
            // The mode is appended together with the patch, so patchModes[i] is always the mode of
            // patches[i].
            options.patchModes += option == u"--patch" ? 'M' : 'D';
        } else if (option == u"--module")
            options.modules << pairOf(value, option);
        else if (option == u"--system")
            options.system = value;
        else if (option == u"--file")
            options.files << pairOf(value, option);
        else if (option == u"--adopt")
            options.adopt << value;
        else if (option == u"--record")
            options.recordDir = value;
        else if (option == u"--ca-file")
            options.caFile = value;
        else if (option == u"--expires") {
            bool ok = false;
            options.expiresDays = value.toInt(&ok);
            if (!ok || options.expiresDays < 0 || options.expiresDays > 3650)
                throw Refused {QStringLiteral("--expires wants a number of days, 0 to 3650")};
        } else
            throw Refused {QStringLiteral("unknown option %1").arg(option)};
    }
    if (options.keyFile.isEmpty() || options.root.isEmpty())
        throw Refused {QStringLiteral("--key and --to are required")};
    // Extra files belong to a system update, and planSystem matches them against its set.
    if (!options.files.isEmpty() && options.system.isEmpty())
        throw Refused {QStringLiteral("--file goes with --system")};
    if (!options.adopt.isEmpty()
        && (!options.patches.isEmpty() || !options.modules.isEmpty() || !options.system.isEmpty()))
        throw Refused {QStringLiteral("--adopt is a publish of its own: give no --patch, "
                                      "--company-patch, --module or --system with it")};
    if (!options.adopt.isEmpty() && options.firstPublish)
        throw Refused {QStringLiteral("--adopt and --first-publish do not go together")};
    // The fingerprint's arguments leave out --dry-run, so a dry run and a real run of the same
    // command fingerprint alike.
    for (const QString &argument : arguments) {
        if (argument != u"--dry-run")
            options.arguments << argument;
    }
    if (options.shared && !options.patches.isEmpty())
        throw Refused {QStringLiteral("--patch and --company-patch do not go with --shared: the "
                                      "workstations load patches from the update server only")};
    return options;
}

// Plans and writes one release: plan first, then sign, then report and write, since sign needs the
// planned manifest and write needs its JSON and signature.
class Publish
{
public:
    Publish(const Options &options, ReleaseFolder &folder, const QByteArray &secretKey,
            PublishRecord &record, qint64 sequenceFloor)
        : m_options(options)
        , m_folder(folder)
        , m_secretKey(secretKey)
        , m_record(record)
        , m_sequenceFloor(sequenceFloor)
    {
    }

    QStringList m_notes; // told, not refused
    QStringList m_signedAsTheyAre; // signed as they are now: a first publish's files, adopted ones

    void plan()
    {
        try {
            planAll();
        } catch (const Refused &refused) {
            // What was noted explains the refusal too.
            QStringList lines;
            for (const QString &note : std::as_const(m_notes))
                lines << note;
            // The notes come first, and each line after the first gets the "talbase: " prefix.
            // With note A and refusal B, the printed text is "talbase: A", then "talbase: B".
            throw Refused {(lines << refused.text).join(QStringLiteral("\ntalbase: "))};
        }
    }

    void planAll()
    {
        QString why;
        // The listing comes first because findBase, checkAgainstBase, planSystem and planManifest
        // all use m_existing.
        if (!m_folder.list(&m_existing, &why))
            throw Refused {why};
        // The base is found and checked before any planning, so a folder that differs from its
        // signed manifest is refused before patches or programs are read.
        findBase();
        checkAgainstBase();
        planPatches();
        for (const auto &[code, program] : m_options.modules)
            planModule(code, program);
        if (!m_options.system.isEmpty())
            planSystem();
        // Last, since the manifest names every file the steps above put in m_writes.
        planManifest();
        // What the workstations would refuse is not written.
        QString invalid;
        if (!isValidManifest(m_manifest, &invalid))
            throw Refused {invalid};
    }

    void report(QTextStream &out, bool dryRun) const
    {
        const QString verb = dryRun ? QStringLiteral("would write") : QStringLiteral("wrote");
        // m_writes is a QMap, so files are listed in name order; "replaced" means the name was in
        // the folder's listing.
        for (auto it = m_writes.cbegin(); it != m_writes.cend(); ++it)
            out << verb << ' ' << m_folder.where(it.key()) << " (" << it->size() << " bytes, "
                << (m_existing.contains(it.key()) ? "replaced" : "new") << ")\n";
        out << verb << ' ' << m_folder.where(QLatin1String(kManifestName)) << " (sequence "
            << m_manifest.sequence << ", " << m_manifest.files.size() << " files, expires "
            << m_manifest.expires.toString(Qt::ISODate) << ")\n";
    }

    // Files first, the manifest last and its signature after it: a reader
    // never finds a manifest that names files not yet in place. The release
    // goes into the record before the first byte goes out, so a publish
    // interrupted anywhere is finished by the next one, not repeated.
    bool write(const QByteArray &command, QString *why)
    {
        // The record keeps the starting manifest, the signed release, every file and the command
        // fingerprint, which is all a later run needs to finish this one.
        const PendingRelease pending {
            m_startJson, {m_manifestJson, m_signature, m_manifest}, m_writes, command};
        if (!m_record.keepPending(pending, why))
            return false;
        for (auto it = m_writes.cbegin(); it != m_writes.cend(); ++it) {
            // A failure here leaves the pending entry in the record, so the next run finishes this
            // release.
            if (!m_folder.write(it.key(), *it, why))
                return false;
        }
        // Only over the manifest this publish started from.
        QByteArray now;
        bool exists = false;
        if (!m_folder.read(QLatin1String(kManifestName), &now, &exists, why))
            return false;
        // Both presence and bytes must match the start: a manifest added, deleted or changed by
        // anyone else stops the publish before the manifest is replaced.
        if (exists != m_startHasManifest || now != m_startJson) {
            // The pending entry is dropped so the next run does not finish a release planned on
            // the old manifest; a failure to drop it is not reported.
            m_record.dropPending(nullptr);
            *why = QStringLiteral("%1 changed while this publish ran, so it was not replaced; "
                                  "the files this publish wrote are not signed")
                       .arg(m_folder.where(QLatin1String(kManifestName)));
            return false;
        }
        // The chain stops at the first failure. The record takes the release as its last, and
        // drops it as pending, only after the manifest and signature are in place.
        return m_folder.write(QLatin1String(kManifestName), m_manifestJson, why)
            && m_folder.write(QLatin1String(kManifestSignatureName), m_signature, why)
            && m_record.keepLast(pending.release, why) && m_record.dropPending(why);
    }

    void reportSignedAsTheyAre(QTextStream &out, bool dryRun)
    {
        for (const QString &name : std::as_const(m_signedAsTheyAre)) {
            bool exists = false;
            // current gives the planned bytes for a file this publish rewrites; a name that is
            // gone, such as an adopted file the base named, is reported as dropped instead.
            const QByteArray data = current(name, &exists);
            const ReleaseFile file = releaseFileOf(data);
            if (exists)
                out << (dryRun ? "would sign as it is now: " : "signed as it is now: ")
                    << m_folder.where(name) << " (" << file.size << " bytes, SHA-256 "
                    << file.sha256 << ")\n";
            else
                out << (dryRun ? "would drop from the manifest: " : "dropped from the manifest: ")
                    << m_folder.where(name) << '\n';
        }
    }

    void sign()
    {
        // The JSON is kept so that write puts out exactly the bytes that were signed; the
        // signature is stored as base64 with a newline.
        m_manifestJson = manifestJson(m_manifest);
        m_signature = updatesig::signDetached(m_manifestJson, m_secretKey).toBase64() + '\n';
    }

private:
    QByteArray current(const QString &name, bool *exists = nullptr)
    {
        // Planned writes win, so later steps see what this publish will leave: a module given
        // twice meets its own first .ver.
        if (m_writes.contains(name)) {
            if (exists)
                *exists = true;
            return m_writes.value(name);
        }
        // Each name is read from the folder at most once; absence is cached as nullopt, and a read
        // error refuses.
        if (!m_read.contains(name)) {
            QByteArray data;
            bool there = false;
            QString why;
            if (!m_folder.read(name, &data, &there, &why))
                throw Refused {why};
            m_read.insert(name, there ? std::optional<QByteArray>(data) : std::nullopt);
        }
        const std::optional<QByteArray> &held = m_read[name];
        if (exists)
            *exists = held.has_value();
        return held.value_or(QByteArray());
    }
    QMap<QString, std::optional<QByteArray>> m_read; // the folder's files as read

    void planPatches()
    {
        // A missing catalogue reads as empty.
        QByteArray catalogue = current(QStringLiteral("dbcab.db"));
        PatchReadEnd end = PatchReadEnd::EndOfFile;
        const QList<QByteArray> records = splitPatchRecords(catalogue, &end);
        if (end == PatchReadEnd::TooLong)
            throw Refused {QStringLiteral("%1 holds a record over %2 bytes; mend it first")
                               .arg(m_folder.where(QStringLiteral("dbcab.db")))
                               .arg(kPatchRecordLimit)};
        // New records are appended, so a last record without ";" would run into the first new one.
        if (!catalogue.trimmed().isEmpty() && !catalogue.trimmed().endsWith(';'))
            throw Refused {QStringLiteral("%1 ends with a record without \";\"; mend it first")
                               .arg(m_folder.where(QStringLiteral("dbcab.db")))};
        // Scanned even when no patches are given, because m_highestPatch becomes the manifest's
        // patchVersion.
        for (const QByteArray &record : records) {
            const QString code = catalogueEntry(recordText(record)).code;
            if (m_highestPatch.isEmpty() || isNewerPatch(m_highestPatch, code))
                m_highestPatch = code;
        }
        if (m_options.patches.isEmpty())
            return;
        QString code;
        if (!m_options.version.isEmpty()) {
            code = m_options.version;
            if (!isPatchCode(code))
                throw Refused {
                    QStringLiteral("--version %1 is not a patch code like 7.01.06").arg(code)};
            // An empty catalogue accepts any well-formed --version.
            if (!m_highestPatch.isEmpty() && !isNewerPatch(m_highestPatch, code))
                throw Refused {QStringLiteral("patch version %1 is not newer than %2, the "
                                              "highest in the catalogue")
                                   .arg(code, m_highestPatch)};
        } else if (m_highestPatch.isEmpty()) {
            throw Refused {QStringLiteral("the folder has no patch catalogue yet: give the first "
                                          "patch's --version")};
        } else {
            code = nextPatchCode(m_highestPatch);
            if (code.isEmpty())
                throw Refused {QStringLiteral("no patch version follows %1; give --version")
                                   .arg(m_highestPatch)};
        }
        // The day is the local date, written as eight digits (yyyyMMdd) into each catalogue line.
        const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        for (qsizetype i = 0; i < m_options.patches.size(); ++i) {
            const QString &sqlFile = m_options.patches[i];
            const PatchBuild build = buildPatchFile(readInput(sqlFile), m_options.patchModes[i]);
            if (!build.error.isEmpty())
                throw Refused {sqlFile + QStringLiteral(": ") + build.error};
            // Patches get consecutive codes. With 7.01.06 the highest, two patches become
            // P070107.qry and P070108.qry, each added to the catalogue as code, day, file name and
            // ";" with CRLF.
            const QString name = patchFileName(code);
            m_writes.insert(name + QStringLiteral(".qry"), build.file);
            catalogue += (code + day + name + QStringLiteral(";\r\n")).toLatin1();
            m_highestPatch = code;
            code = nextPatchCode(code);
            // Running out of codes refuses only if another patch still needs one.
            if (code.isEmpty() && i + 1 < m_options.patches.size())
                throw Refused {QStringLiteral("no patch version follows %1").arg(m_highestPatch)};
        }
        // Written only when patches were given, because of the early return above.
        m_writes.insert(QStringLiteral("dbcab.db"), catalogue);
    }

    void planModule(const QString &code, const QString &program)
    {
        if (!isModuleCode(code))
            throw Refused {QStringLiteral("\"%1\" is not a module code (00 to 18)").arg(code)};
        const QString version = programVersion(program);
        // The shared layout holds the program itself, compared with the version that file carries;
        // m_versions remembers the new version for planManifest.
        if (m_options.shared) {
            const QString name = sharedModuleName(code);
            const QString held = heldVersion(name);
            // A null held version means there is no such file, and any version goes. A file
            // without a readable version gives an empty string, so the comparison still runs.
            if (!held.isNull() && !isNewerVersion(version, held))
                throw Refused {QStringLiteral("module %1 version %2 (%3) is not newer than %4, "
                                              "which the folder holds")
                                   .arg(code, version, program, held)};
            m_writes.insert(name, readInput(program));
            m_versions.insert(name, version);
            return;
        }
        const QString verName = QStringLiteral("module") + code + QStringLiteral(".ver");
        bool exists = false;
        const QString held = versionIn(current(verName, &exists));
        if (exists && !isNewerVersion(version, held))
            throw Refused {QStringLiteral("module %1 version %2 (%3) is not newer than %4, which "
                                          "the folder holds")
                               .arg(code, version, program, held)};
        // Outside the shared layout the version goes into moduleNN.ver, beside the program
        // compressed as moduleNN.zip.
        m_writes.insert(verName, versionFile(version));
        m_writes.insert(QStringLiteral("module") + code + QStringLiteral(".zip"),
                        compressed(readInput(program)));
    }

    void planSystem()
    {
        const QString version = programVersion(m_options.system);
        bool exists = false;
        // The held version is the main program's own in the shared layout and system.ver's text
        // elsewhere; exists decides whether the new version must beat it.
        const QString held = m_options.shared
            ? heldVersion(sharedName(kSystemSet[0]), &exists)
            : versionIn(current(QStringLiteral("system.ver"), &exists));
        if (exists && !isNewerVersion(version, held))
            throw Refused {QStringLiteral("system version %1 (%2) is not newer than %3, which the "
                                          "folder holds")
                               .arg(version, m_options.system, held)};
        QMap<int, QString> given;
        for (const auto &[name, path] : m_options.files) {
            int number = 0;
            // Only set members numbered above 1 match, by name or alias, so --file cannot replace
            // the main program; the last match wins.
            for (const SystemSetFile &file : kSystemSet) {
                if (file.number > 1
                    && (name == QLatin1String(file.name)
                        || (file.alias && name == QLatin1String(file.alias))))
                    number = file.number;
            }
            if (!number)
                throw Refused {QStringLiteral("--file %1: not one of talbase.dll, talerror.dll, "
                                              "tallng.dll, syserr.db, pdfw, 7zr")
                                   .arg(name)};
            given.insert(number, path);
        }
        QStringList missing;
        // Each member is written from the main program or a --file, or else kept as the folder
        // holds it. A member with none of these is missing, and all missing ones are named in one
        // refusal.
        for (const SystemSetFile &file : kSystemSet) {
            const QString target = m_options.shared ? sharedName(file) : systemSetName(file.number);
            QByteArray data;
            if (file.number == 1)
                data = readInput(m_options.system);
            else if (given.contains(file.number))
                data = readInput(given.value(file.number));
            else if (m_existing.contains(target))
                continue; // carried over from the previous release
            else {
                missing << QLatin1String(file.name);
                continue;
            }
            // Compressed only outside the shared layout, and only for members marked compressed.
            m_writes.insert(target, file.compressed && !m_options.shared ? compressed(data) : data);
        }
        if (!missing.isEmpty())
            throw Refused {QStringLiteral("a first system update needs every file: give --file "
                                          "for %1")
                               .arg(missing.join(QStringLiteral(", ")))};
        if (m_options.shared)
            m_versions.insert(sharedName(kSystemSet[0]), version);
        else
            m_writes.insert(QStringLiteral("system.ver"), versionFile(version));
    }

    // The version of a program the shared folder holds; null when it holds
    // no such file (the folder is a local or mounted one).
    QString heldVersion(const QString &name, bool *exists = nullptr) const
    {
        const bool there = m_existing.contains(name);
        if (exists)
            *exists = there;
        if (!there)
            return {};
        // Read from the file's location through filever, not through m_folder.read.
        const QString version = filever(m_folder.where(name));
        return version.isNull() ? QStringLiteral("") : version;
    }

    // In the shared folder the programs carry their versions: the one this
    // publish read, the one the previous manifest gave a file it keeps, or
    // the one the file carries.
    QString sharedVersionOf(const QString &name, const std::optional<ReleaseManifest> &previous,
                            const QString &previousVersion) const
    {
        if (m_versions.contains(name))
            return m_versions.value(name);
        if (previous && previous->files.contains(name) && !m_options.adopt.contains(name))
            return previousVersion;
        return filever(m_folder.where(name));
    }

    // The last 32 bytes of the secret key in base64, as publishCommand derives it for the record.
    QString publicKey() const { return QString::fromLatin1(m_secretKey.right(32).toBase64()); }

    // What this publish builds on: the folder's manifest when this key
    // signed it, or the last one it signed there as the record keeps it,
    // whichever is newer. A manifest deleted or replaced on the server does
    // not make the folder's files trusted as they are.
    void findBase()
    {
        QByteArray signature;
        bool signedToo = false;
        // Both files are read through current and so are cached in m_read; m_startJson and
        // m_startHasManifest are what write later compares against.
        m_startJson = current(QLatin1String(kManifestName), &m_startHasManifest);
        signature = current(QLatin1String(kManifestSignatureName), &signedToo);
        QString why;
        std::optional<ReleaseManifest> inFolder;
        // When this yields nothing, why holds the reason used in the note or refusal below.
        if (m_startHasManifest)
            inFolder = checkedManifest(m_startJson, signature, publicKey(), &why);
        std::optional<SignedRelease> kept;
        QString recordWhy;
        if (!m_record.last(publicKey(), &kept, &recordWhy))
            throw Refused {recordWhy};
        // The record wins when the folder's manifest is missing, unverified or older: with 40 in
        // the folder and 42 kept, the base is 42.
        if (kept && (!inFolder || inFolder->sequence < kept->manifest.sequence)) {
            m_base = kept->manifest;
            m_notes << QStringLiteral("%1 is %2; this publish builds on the last manifest this "
                                      "key signed there (sequence %3, kept in %4)")
                           .arg(m_folder.where(QLatin1String(kManifestName)),
                                !m_startHasManifest ? QStringLiteral("missing")
                                    : inFolder
                                    ? QStringLiteral("older than the last one this key signed")
                                    : QStringLiteral("not one this key signed (%1)").arg(why))
                           .arg(kept->manifest.sequence)
                           .arg(m_record.where());
        } else if (inFolder) {
            m_base = inFolder;
        }
        // With a base, --first-publish is refused, since it would sign files as they are instead
        // of checking them against the signed manifest.
        if (m_base) {
            if (m_options.firstPublish)
                throw Refused {QStringLiteral("--first-publish: %1 already holds a manifest this "
                                              "key signed; publish without it")
                                   .arg(m_folder.where(QString()))};
            return;
        }
        if (!m_options.adopt.isEmpty())
            throw Refused {QStringLiteral("--adopt builds on a manifest this key signed, and %1 "
                                          "holds none; a first publish is --first-publish")
                               .arg(m_folder.where(QString()))};
        QStringList files;
        // Everything but the manifest and its signature counts as an update file.
        for (const QString &name : std::as_const(m_existing)) {
            if (name != QLatin1String(kManifestName)
                && name != QLatin1String(kManifestSignatureName))
                files << name;
        }
        if (files.isEmpty())
            return; // a new folder: nothing to take on trust
        if (!m_options.firstPublish)
            throw Refused {
                QStringLiteral("%1 holds update files but no manifest this key signed%2. If "
                               "this is its first publish with this key, or its move from "
                               "per-file signatures, check its files and give --first-publish: "
                               "it signs them as they are now (%3)")
                    .arg(m_folder.where(QString()),
                         m_startHasManifest ? QStringLiteral(" (%1)").arg(why) : QString(),
                         files.join(QStringLiteral(", ")))};
        // With --first-publish, every such file is signed as it now stands; planManifest hashes
        // them.
        m_signedAsTheyAre = files;
    }

    // Once a signed manifest is there, publish builds only on what it names:
    // a file it does not name, one that differs from it, or one it names
    // that is gone is refused, unless --adopt names it.
    void checkAgainstBase()
    {
        if (!m_base)
            return;
        QStringList problems;
        QStringList adopted;
        // An adopted name is collected instead of refused, and is later signed as it now is.
        const auto unsignedFile = [&](const QString &name, const QString &what) {
            if (m_options.adopt.contains(name))
                adopted << name;
            else
                problems << m_folder.where(name) + QStringLiteral(": ") + what;
        };
        for (const QString &name : std::as_const(m_existing)) {
            if (name == QLatin1String(kManifestName)
                || name == QLatin1String(kManifestSignatureName))
                continue;
            // This check comes before the adopt check, so a bad name is refused whatever --adopt
            // says.
            if (!isReleaseFileName(name)) {
                // Not even --adopt takes it: workstations would refuse the manifest.
                problems << m_folder.where(name)
                        + QStringLiteral(": \"%1\" is not a name a manifest may hold").arg(name);
                continue;
            }
            if (!m_base->files.contains(name)) {
                unsignedFile(name, QStringLiteral("not in the signed manifest"));
                continue;
            }
            const ReleaseFile found = releaseFileOf(current(name));
            const ReleaseFile listed = m_base->files.value(name);
            // Compared by size and SHA-256 with the entry the base gives.
            if (found.size != listed.size || found.sha256 != listed.sha256)
                unsignedFile(name,
                             QStringLiteral("differs from the signed manifest (%1 bytes, "
                                            "%2 signed)")
                                 .arg(found.size)
                                 .arg(listed.size));
        }
        // A base file gone from the folder is refused unless adopted; when adopted, it is left out
        // of the new manifest.
        for (auto it = m_base->files.cbegin(); it != m_base->files.cend(); ++it) {
            if (!m_existing.contains(it.key()))
                unsignedFile(it.key(), QStringLiteral("named by the signed manifest but missing"));
        }
        // An --adopt name that needed nothing is noted, not refused.
        for (const QString &name : std::as_const(m_options.adopt)) {
            if (!adopted.contains(name))
                m_notes << QStringLiteral("--adopt %1: the file is as the signed manifest gives it")
                               .arg(name);
        }
        // Every problem is collected before refusing, so one run names them all.
        if (!problems.isEmpty())
            throw Refused {problems.join(u'\n')
                           + QStringLiteral("\nthese files are not the ones this key signed; "
                                            "publish builds only on signed files. Remove or "
                                            "restore them, or, once checked, take each in with "
                                            "--adopt NAME")};
        // With a base, findBase set no list, so this records only the adopted names.
        if (!adopted.isEmpty())
            m_signedAsTheyAre = adopted;
    }

    void planManifest()
    {
        // Every file is now the base's, an adopted one, or one this publish writes.
        const std::optional<ReleaseManifest> &previous = m_base;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Never lower than the last, and past any earlier folder's number too.
        QString why;
        // The floor is the base's sequence or a pending release's, whichever is higher, so no
        // earlier number is signed again; nextManifestSequence also takes the current time.
        const std::optional<qint64> sequence =
            nextManifestSequence(std::max(previous ? previous->sequence : 0, m_sequenceFloor),
                                 now.toSecsSinceEpoch(), &why);
        if (!sequence)
            throw Refused {why};
        m_manifest.sequence = *sequence;
        m_manifest.published = now;
        // An --expires of 0 makes the manifest expire at the moment it is published.
        m_manifest.expires = now.addDays(m_options.expiresDays);
        m_manifest.patchVersion = m_highestPatch;

        // The folder's listing plus every planned write; a base file that is neither in the folder
        // nor written drops out here.
        QStringList names = m_existing;
        for (auto it = m_writes.cbegin(); it != m_writes.cend(); ++it) {
            if (!names.contains(it.key()))
                names << it.key();
        }
        for (const QString &name : std::as_const(names)) {
            if (name == QLatin1String(kManifestName)
                || name == QLatin1String(kManifestSignatureName))
                continue;
            // An unchanged, unadopted base file keeps its signed entry; a written, adopted or new
            // file is hashed from its current bytes.
            if (previous && !m_writes.contains(name) && previous->files.contains(name)
                && !m_options.adopt.contains(name))
                m_manifest.files.insert(name, previous->files.value(name));
            else
                m_manifest.files.insert(name, releaseFileOf(current(name)));
            // In the shared layout, module versions come from moduleNN.exe through
            // sharedVersionOf, keyed by the two digits; no .ver file is looked at.
            if (m_options.shared) {
                static const QRegularExpression moduleExe(QStringLiteral("^module(\\d\\d)\\.exe$"));
                const auto match = moduleExe.match(name);
                const QString version = match.hasMatch()
                    ? sharedVersionOf(name, previous,
                                      previous ? previous->moduleVersions.value(match.captured(1))
                                               : QString())
                    : QString();
                if (!version.isEmpty())
                    m_manifest.moduleVersions.insert(match.captured(1), version);
                continue;
            }
            // Outside the shared layout, each moduleNN.ver's text gives that module's version,
            // from the planned bytes when this publish writes it.
            static const QRegularExpression moduleVer(QStringLiteral("^module(\\d\\d)\\.ver$"));
            const auto match = moduleVer.match(name);
            if (match.hasMatch())
                m_manifest.moduleVersions.insert(match.captured(1), versionIn(current(name)));
        }
        if (m_options.shared) {
            const QString main = sharedName(kSystemSet[0]);
            // The shared manifest names a system version only when the main program is in the
            // folder or is being written.
            if (names.contains(main))
                m_manifest.systemVersion =
                    sharedVersionOf(main, previous, previous ? previous->systemVersion : QString());
            return;
        }
        bool hasSystem = false;
        // system.ver, new or carried over, gives the system version; without one it stays unset.
        const QByteArray systemVer = current(QStringLiteral("system.ver"), &hasSystem);
        if (hasSystem)
            m_manifest.systemVersion = versionIn(systemVer);
    }

    // These are references, so Publish must not outlive the options, folder and record it was
    // built with; the key bytes are copied.
    const Options &m_options;
    ReleaseFolder &m_folder;
    QByteArray m_secretKey;
    PublishRecord &m_record;
    // The sequence of a pending release found by publishCommand, or 0.
    qint64 m_sequenceFloor = 0;
    // The signed manifest this publish builds on; empty for a new folder or a first publish.
    std::optional<ReleaseManifest> m_base;
    QStringList m_existing;
    // Maps each name to the bytes this publish will write, besides the manifest and its signature.
    QMap<QString, QByteArray> m_writes;
    QMap<QString, QString> m_versions; // shared folder: program name -> version read
    QString m_highestPatch;
    ReleaseManifest m_manifest;
    QByteArray m_manifestJson;
    QByteArray m_signature;

public:
    QByteArray m_startJson; // the folder's manifest as this publish found it
    bool m_startHasManifest = false;
};

} // namespace

namespace {

// What a command asks for: its arguments and the bytes of every file it
// names. A rerun of an interrupted publish that asks the same is finished,
// not published twice.
QByteArray commandFingerprint(const Options &options)
{
    // Each argument is followed by a NUL, so ["a", "bc"] and ["ab", "c"] hash differently.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &argument : options.arguments) {
        hash.addData(argument.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    // Inputs are hashed in a fixed order: patches, module programs, the system program, then
    // --file paths. Changed input bytes therefore change the fingerprint, and an unreadable input
    // refuses the command here.
    QStringList inputs = options.patches;
    for (const auto &[code, program] : options.modules)
        inputs << program;
    if (!options.system.isEmpty())
        inputs << options.system;
    for (const auto &[name, path] : options.files)
        inputs << path;
    for (const QString &input : std::as_const(inputs))
        hash.addData(QCryptographicHash::hash(readInput(input), QCryptographicHash::Sha256));
    return hash.result().toHex();
}

// Temporary names left by an interrupted publish: under the lock no
// publish is writing them.
void removeLeftovers(ReleaseFolder &folder, bool dryRun, QTextStream &out)
{
    QStringList leftovers;
    QString why;
    if (!folder.leftovers(&leftovers, &why))
        throw Refused {why};
    for (const QString &name : std::as_const(leftovers)) {
        if (dryRun) {
            out << "would remove " << folder.where(name) << ", left by an interrupted publish\n";
            continue;
        }
        if (!folder.remove(name, &why))
            throw Refused {why};
        out << "removed " << folder.where(name) << ", left by an interrupted publish\n";
    }
}

// What finishPending did with a pending release; publishCommand stops early only on Finished with
// the same command.
enum class Finished { Nothing, Finished, Abandoned };

// A release the record holds as being written: put in place what is not
// yet, as long as the folder's manifest is still the one it started from
// or its own. Files are written as recorded, so each patch goes in once.
Finished finishPending(ReleaseFolder &folder, PublishRecord &record, const PendingRelease &pending,
                       QTextStream &out, QTextStream &err)
{
    QString why;
    QByteArray manifest;
    bool exists = false;
    if (!folder.read(QLatin1String(kManifestName), &manifest, &exists, &why))
        throw Refused {why};
    const qint64 sequence = pending.release.manifest.sequence;
    // The folder's manifest may be the starting one, if the run stopped before replacing it, or
    // the pending one, if it stopped after; anything else means it was changed since.
    if (manifest != pending.startJson && manifest != pending.release.json) {
        err << "talbase: the interrupted publish of manifest " << sequence
            << " is not finished: " << folder.where(QLatin1String(kManifestName))
            << " is no longer the one it started from\n";
        if (!record.dropPending(&why))
            throw Refused {why};
        return Finished::Abandoned;
    }
    QStringList written;
    // Writes a name only when the folder lacks it or holds other bytes, and notes each one it
    // wrote.
    const auto put = [&](const QString &name, const QByteArray &data) {
        QByteArray held;
        bool there = false;
        if (!folder.read(name, &held, &there, &why))
            throw Refused {why};
        if (there && held == data)
            return;
        if (!folder.write(name, data, &why))
            throw Refused {why
                           + QStringLiteral("\nthe interrupted publish is still not "
                                            "finished; run the publish again")};
        written << name;
    };
    for (auto it = pending.files.cbegin(); it != pending.files.cend(); ++it)
        put(it.key(), *it);
    // Manifest and signature go last, as in Publish::write, so the files they name are in place
    // first.
    put(QLatin1String(kManifestName), pending.release.json);
    put(QLatin1String(kManifestSignatureName), pending.release.signature);
    if (!record.keepLast(pending.release, &why) || !record.dropPending(&why))
        throw Refused {why};
    out << "finished the interrupted publish of manifest " << sequence << " ("
        << (written.isEmpty() ? QStringLiteral("all was in place")
                              : QStringLiteral("wrote ") + written.join(QStringLiteral(", ")))
        << ")\n";
    return Finished::Finished;
}

} // namespace

int publishCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    try {
        const Options options = parse(arguments);
        const QByteArray secretKey = secretKeyFrom(options.keyFile);
        const QString publicKey = QString::fromLatin1(secretKey.right(32).toBase64());
        const QByteArray command = commandFingerprint(options);
        QString why;
        // The shared layout and an update folder open through different functions, the latter with
        // --ca-file's CAs; a null folder leaves the reason in why.
        const std::unique_ptr<ReleaseFolder> folder = options.shared
            ? openSharedFolder(options.root, &why)
            : openReleaseFolder(options.root, &why, FtpAccess {options.caFile});
        if (!folder)
            throw Refused {why};
        const QFileInfo key(options.keyFile);
        // By default the record sits beside the key: keys/update.key gives update.published in the
        // key's absolute directory.
        const QString recordBase = options.recordDir.isEmpty()
            ? key.absoluteDir().filePath(key.completeBaseName() + QStringLiteral(".published"))
            : options.recordDir;
        // One record per folder and key: a key made anew starts a record of its own.
        PublishRecord record(publishRecordDir(recordBase, folder->identity() + u'\n' + publicKey),
                             folder->identity());
        // One publish at a time: what it reads stays what it builds on.
        const std::unique_ptr<PublishLock> lock = folder->lock(&why);
        // The lock lives until publishCommand returns, so it covers planning and every write.
        if (!lock)
            throw Refused {why};
        // Leftovers are cleared before a pending release is finished or a new one is written.
        removeLeftovers(*folder, options.dryRun, out);
        std::optional<PendingRelease> pending;
        if (!record.pending(publicKey, &pending, &why))
            throw Refused {why};
        qint64 floor = 0;
        if (pending) {
            // The pending release's sequence becomes the floor whether that release is finished or
            // abandoned, so the new manifest is numbered above it.
            floor = pending->release.manifest.sequence;
            // A dry run does not finish a pending release and plans nothing beyond it.
            if (options.dryRun) {
                out << "an interrupted publish of manifest " << floor
                    << " would be finished first\n";
                return 0;
            }
            // A release that was abandoned, or that another command started, is followed by this
            // command's own publish.
            if (finishPending(*folder, record, *pending, out, err) == Finished::Finished
                && pending->command == command) {
                out << "that was this command's release: nothing more to publish\n";
                return 0;
            }
        }
        // This still publishes a new manifest, with a new sequence and expiry, over the same
        // files.
        if (options.patches.isEmpty() && options.modules.isEmpty() && options.system.isEmpty()
            && options.adopt.isEmpty())
            out << "nothing new given: the manifest alone is renewed\n";
        Publish publish(options, *folder, secretKey, record, floor);
        publish.plan();
        publish.sign();
        for (const QString &note : std::as_const(publish.m_notes))
            err << "talbase: " << note << '\n';
        publish.reportSignedAsTheyAre(out, options.dryRun);
        if (options.dryRun) {
            publish.report(out, true);
            return 0;
        }
        // Unlike a refusal, this path does not say nothing was published: files may already be
        // written, and the record keeps what the next run needs.
        if (!publish.write(command, &why)) {
            err << "talbase: " << why << '\n';
            return 1;
        }
        publish.report(out, false);
        return 0;
    } catch (const Refused &refused) {
        err << "talbase: " << refused.text << "\nnothing was published\n";
        return 1;
    }
}
