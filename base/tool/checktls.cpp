/*
 * Checks the database TLS files and the update CA file, then the way their keys combine. The
 * checkFile lambda vets one file, writes its FAIL line and adds to the captured problems. Its
 * results decide which ok lines appear. Pairing faults add FAILs, while keys that have no effect
 * only get WARN lines. The return value is the number of FAIL lines.
 */
#include "base/tool/checktls.h"

#include "base/pemfile.h"
#include "base/sysrecords.h"

int sayDatabaseAndUpdateTls(const InstallationData &install, QTextStream &out)
{
    int problems = 0;
    // An unset key counts as usable. For example, with only TlsCa set, databaseFilesUsable is
    // still true and the ok line appears.
    const auto checkFile = [&](const char *section, const char *key, const QString &path,
                               PemKind kind) {
        if (path.isEmpty())
            return true;
        // An empty text from pemFileProblem means the file passed. The ';' and blank test runs
        // only then, and only for Database keys.
        QString why = pemFileProblem(path, kind);
        // The database driver reads its options as "NAME=value;..." and trims values.
        if (why.isEmpty() && qstrcmp(section, "Database") == 0
            && (path.contains(u';') || path != path.trimmed()))
            why = QStringLiteral("holds a \";\" or blanks at an end, which the database driver "
                                 "cannot take");
        if (!why.isEmpty()) {
            out << "FAIL  [" << section << "] " << key << ' ' << path << ' ' << why << Qt::endl;
            ++problems;
            return false;
        }
        return true;
    };
    // Each file is checked, so that every one at fault is named.
    const bool caUsable = checkFile("Database", "TlsCa", install.dbTlsCa, PemKind::Certificate);
    const bool certUsable =
        checkFile("Database", "TlsCert", install.dbTlsCert, PemKind::Certificate);
    const bool keyUsable = checkFile("Database", "TlsKey", install.dbTlsKey, PemKind::PrivateKey);
    const bool databaseFilesUsable = caUsable && certUsable && keyUsable;
    const bool updateCaUsable =
        checkFile("Update", "CaFile", install.ftpCaFile, PemKind::Certificate);

    // True when exactly one of the two is set. For example, with TlsCert set and TlsKey empty, the
    // line reads "TlsCert is set without TlsKey".
    if (install.dbTlsCert.isEmpty() != install.dbTlsKey.isEmpty()) {
        out << "FAIL  [Database] " << (install.dbTlsCert.isEmpty() ? "TlsKey" : "TlsCert")
            << " is set without " << (install.dbTlsCert.isEmpty() ? "TlsCert" : "TlsKey")
            << ": a client certificate needs both" << Qt::endl;
        ++problems;
    }
    if (install.dbTlsCa.isEmpty() && (!install.dbTlsCert.isEmpty() || !install.dbTlsKey.isEmpty()))
        out << "WARN  [Database] TlsCert/TlsKey are set but TlsCa is not: the database "
               "connections run without TLS and the client certificate is not used"
            << Qt::endl;
    // An "ok" line follows only keys whose files all passed.
    if (!install.dbTlsCa.isEmpty() && databaseFilesUsable)
        out << "ok    database connections require TLS, the server checked against "
            << install.dbTlsCa << Qt::endl;
    // WARN lines are written but not counted in problems.
    if (!install.ftpTls && !install.ftpCaFile.isEmpty())
        out << "WARN  [Update] CaFile is set but FtpTls is not 1: update transfers run without "
               "TLS and the file is not used"
            << Qt::endl;
    // With FtpTls on and no CaFile, updateCaUsable is true from the empty path, so the line names
    // the system's CAs.
    if (install.ftpTls && updateCaUsable)
        out << "ok    update transfers require FTPS, the server checked against "
            << (install.ftpCaFile.isEmpty() ? QStringLiteral("the system's CAs")
                                            : install.ftpCaFile)
            << Qt::endl;
    return problems;
}
