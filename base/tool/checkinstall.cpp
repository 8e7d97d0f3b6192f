/*
 * Checks the installation for a command-line tool and writes one line per finding, tagged ok, WARN
 * or FAIL, to out. checkInstallation reads the installation file itself for layout warnings, then
 * has LoadSysInfo load the settings, and stops at once if that fails. It then checks the encoded
 * values, the update-signing key, and the mail, TLS and service settings. Finally it opens the
 * database connections and looks for the required tables. A WARN line written here never changes
 * the result: 1 after any failure, else 0.
 */
#include "base/tool/checkinstall.h"
#include "base/tool/checktls.h"

#include "base/tool/checkservice.h"
#include "base/connections.h"
#include "base/installfile.h"
#include "base/loadsysinfo.h"
#include "base/schemacheck.h"
#include "base/signature.h"
#include "base/textcodec.h"
#include "base/tool/checkmail.h"
#include "talmeno_version.h"

#include <QDir>
#include <QSqlDatabase>

namespace {

// Installation-only patch rows carry the installation's identifier in 35 characters.
constexpr int kGuidLength = 35;

// Values the reader takes whole although they seem to end in a comment.
void sayCommentedValues(const InstallFile &file, QTextStream &out)
{
    for (const InstallFile::CommentedValue &v : file.commentedValues()) {
        out << "WARN  line " << v.line << ": [" << v.section << "] " << v.key
            << " ends in a comment (\" ; ...\"), which becomes part of the value: put comments "
               "on lines of their own, starting with ;"
            << Qt::endl;
    }
}

// The connection settings that are missing. Name and User have no default,
// so without them there is nothing worth connecting to.
bool sayMissingDatabaseSettings(const InstallFile &file, QTextStream &out)
{
    const QString section = QStringLiteral("Database");
    // Without the section no key is checked, and the caller stops before connecting.
    if (!file.containsSection(section)) {
        out << "FAIL  the [Database] section is missing: Host, Port, Name, User and Password "
               "say where the database is"
            << Qt::endl;
        return false;
    }
    bool complete = true;
    // Each missing required key is reported, not only the first.
    for (const char *key : {"Name", "User"}) {
        if (!file.contains(section, QString::fromLatin1(key))) {
            out << "FAIL  [Database] " << key << " is missing" << Qt::endl;
            complete = false;
        }
    }
    const struct
    {
        const char *key;
        const char *used;
    } defaults[] = {{"Host", "127.0.0.1"}, {"Port", "3306"}, {"Password", "an empty password"}};
    // These keys only warn; the message names the value used in their place.
    for (const auto &d : defaults) {
        if (!file.contains(section, QString::fromLatin1(d.key)))
            out << "WARN  [Database] " << d.key << " is missing: " << d.used << " is used"
                << Qt::endl;
    }
    return complete;
}

} // namespace

int checkInstallation(QTextStream &out)
{
    SysInfoRecord sys;
    ErrInfoRecord err;
    const QString path = installationFilePath();
    out << "Installation file: " << path << Qt::endl;
    InstallFile file;
    QString readError;
    // The file is parsed here as well because the commented-value warnings and the [Database] key
    // checks need the parsed file.
    const bool readable = file.read(path, &readError);
    if (readable)
        sayCommentedValues(file, out);
    LoadSysInfo(QString::fromLatin1(talmeno::version::applicationCode), QStringLiteral("00"), sys,
                err);
    // Any LoadSysInfo error ends the check here, since every later step uses the fields it fills.
    if (err.ErrNum != 0) {
        out << "FAIL  " << err.ErrDesc << Qt::endl;
        // Only a missing file gets the hint about where the program looks for it.
        if (err.ErrNum == InstallFileMissing)
            out << "      Set TALMENO_INSTALL to the file's path, or put talbase.ini beside the "
                   "program."
                << Qt::endl;
        return 1;
    }
    out << "ok    installation mode " << sys.InstallMode << ", language " << sys.LangCode
        << ", application folder " << sys.AppPath << Qt::endl;
    if (!QDir(sys.AppPath).exists())
        out << "WARN  the application folder " << sys.AppPath << " does not exist" << Qt::endl;
    // Only a warning: the check carries on with a GUID of any length.
    if (sys.GUID.size() != kGuidLength)
        out << "WARN  [Installation] GUID is " << sys.GUID.size() << " characters long, not "
            << kGuidLength
            << ": installation-only patch rows name their installation in that many and cannot "
               "address this one"
            << Qt::endl;
    int problems = 0;
    auto checkEncoded = [&](const char *what, const QString &value) {
        bool ok = false;
        // An empty value decodes with ok true, so an unset password or FTP user is not reported
        // here.
        DecodeText(value, &ok);
        if (!ok) {
            out << "FAIL  " << what << " is not in the encoded form (use: talbase encode TEXT)"
                << Qt::endl;
            ++problems;
        }
    };
    checkEncoded("[Database] Password", sys.install.dbPasswordEncoded);
    checkEncoded("[Update] FtpUser", sys.install.ftpUserEncoded);
    checkEncoded("[Update] FtpPassword", sys.install.ftpPasswordEncoded);
    // Three cases: no key at all, a key that is not Base64 of 32 bytes (worded by where it came
    // from), or a good built-in key; a good key from the file prints nothing.
    if (sys.install.publicKey.isEmpty()) {
        out << "FAIL  no update-signing key: [Update] PublicKey is empty and this build carries "
               "none, so no update of programs, modules or the database is installed (talbase "
               "keygen writes a key pair and prints the line to set)"
            << Qt::endl;
        ++problems;
    } else if (!updatesig::isPublicKey(sys.install.publicKey)) {
        out << (sys.install.publicKeyBuiltIn
                    ? "FAIL  the update-signing key built into this program is not the Base64 "
                      "text of a 32-byte public key: every update would be refused"
                    : "FAIL  [Update] PublicKey is not the Base64 text of a 32-byte public key "
                      "(the update.pub that talbase keygen writes): every signed update would be "
                      "refused")
            << Qt::endl;
        ++problems;
    } else if (sys.install.publicKeyBuiltIn) {
        out << "ok    updates are checked with the key built into this program" << Qt::endl;
    }
    // Each helper's return is added to problems, so anything it counts makes the result 1.
    problems += checkMailKeys(sys.install, out);
    problems += sayDatabaseAndUpdateTls(sys.install, out);
    if (sys.install.serviceUrl.isEmpty())
        out << "WARN  [Service] Url is empty: error and usage reports will not be sent"
            << Qt::endl;
    problems += checkServiceSettings(sys.install, out);

    // LoadSysInfo read the same file a moment ago.
    if (!readable || !sayMissingDatabaseSettings(file, out))
        return 1;
    // Any nonzero result ends the check with err.ErrDesc as the reason, the database shown as
    // DbTip4@DbTip1:DbTip2/DbTip3.
    if (OpenConnections(QString::fromLatin1(DbConn1), QString::fromLatin1(DbConn2),
                        QString::fromLatin1(DbConn3), QString::fromLatin1(DbConn4), sys, err)
        != 0) {
        out << "FAIL  database " << sys.DbTip4 << '@' << sys.DbTip1 << ':' << sys.DbTip2 << '/'
            << sys.DbTip3 << " cannot be opened: " << err.ErrDesc << Qt::endl;
        return 1;
    }
    out << "ok    database " << sys.DbTip4 << '@' << sys.DbTip1 << ':' << sys.DbTip2 << '/'
        << sys.DbTip3 << " is open" << Qt::endl;
    // Only the DbConn1 connection is checked for tables.
    const QStringList missing = missingTables(QString::fromLatin1(DbConn1));
    if (!missing.isEmpty()) {
        out << "FAIL  the database lacks the tables: " << missing.join(u", ")
            << " (load db/schema.sql)" << Qt::endl;
        ++problems;
    } else {
        out << "ok    all required tables are present" << Qt::endl;
    }
    // Only the counted failures decide the status here; warnings alone leave it 0.
    return problems ? 1 : 0;
}
