/*
 * Makes database TLS check the server. The exported mysql_real_connect arms enforcement and host
 * checks on every handle that carries a CA. dbTlsConnectOptions refuses a CA when that front is
 * not the bound symbol, and otherwise turns the TLS keys into driver options. After the open,
 * dbTlsSessionIsSecure reads the handle back to confirm that both checks were on and a cipher is
 * in use.
 */
#include "base/dbtls.h"

#include "base/mariadbsession.h"
#include "base/pemfile.h"
#include "base/sysrecords.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#ifdef TALMENO_HAVE_MARIADB
#include "base/mariadbapi.h"

#include <dlfcn.h>

// Qt's driver calls this name; the dynamic linker binds it here first (the
// executable exports it, see base/CMakeLists.txt). Without a CA on the
// handle it is the library's call unchanged.
extern "C" MYSQL *STDCALL mysql_real_connect(MYSQL *mysql, const char *host, const char *user,
                                            const char *passwd, const char *db,
                                            unsigned int port, const char *unix_socket,
                                            unsigned long clientflag)
{
    // Without the client API or a handle there is nothing to connect; null tells the driver the
    // connect failed.
    const MariadbApi *api = mariadbApi();
    if (!api || !mysql)
        return nullptr;
    const char *ca = nullptr;
    // The CA that the driver set from SSL_CA is read back from the handle. A failed read or an
    // empty path leaves the handle's options untouched.
    if (api->get_optionv(mysql, MYSQL_OPT_SSL_CA, &ca) == 0 && ca && *ca) {
        const my_bool on = 1;
        // If either option cannot be set, the connect is refused rather than made without the
        // check.
        if (api->optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on) != 0
            || api->optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) != 0)
            return nullptr;
    }
    return api->real_connect(mysql, host, user, passwd, db, port, unix_socket, clientflag);
}
#endif

namespace {

// True when the front above is what the driver's call reaches.
bool frontInPlace()
{
#ifdef TALMENO_HAVE_MARIADB
    // Compares the address the dynamic linker resolves for the name with this file's function. If
    // the library's own symbol is found first, the checks above never run.
    return dlsym(RTLD_DEFAULT, "mysql_real_connect")
        == reinterpret_cast<void *>(&mysql_real_connect);
#else
    return false;
#endif
}

} // namespace

bool dbTlsConnectOptions(const InstallationData &install, QString *options, QString *error)
{
    options->clear();
    if (install.dbTlsCa.isEmpty())
        return true;
    // A CA without the front would connect with no host check, so the connection is refused
    // instead of weakened.
    if (!frontInPlace()) {
        *error = QStringLiteral("[Database] TlsCa is set but this build cannot make the database "
                                "client check the server's host name and refuse a server "
                                "without TLS; not connecting");
        return false;
    }
    // The three TLS keys, each with its driver option and the PEM kind its file must hold. path
    // refers into install, which outlives the loop.
    const struct
    {
        const char *key;
        const char *option;
        const QString &path;
        PemKind kind;
    } files[] = {{"TlsCa", "SSL_CA", install.dbTlsCa, PemKind::Certificate},
                 {"TlsCert", "SSL_CERT", install.dbTlsCert, PemKind::Certificate},
                 {"TlsKey", "SSL_KEY", install.dbTlsKey, PemKind::PrivateKey}};
    QStringList parts;
    for (const auto &f : files) {
        // An unset TlsCert or TlsKey is skipped; TlsCa is known to be set here.
        if (f.path.isEmpty())
            continue;
        // The driver splits its options at ";" and trims each value.
        const QString why = f.path.contains(u';') || f.path != f.path.trimmed()
            ? QStringLiteral("holds a \";\" or blanks at an end, which the database driver "
                             "cannot take")
            : pemFileProblem(f.path, f.kind);
        // An empty why means the path is usable and the file passed pemFileProblem.
        if (!why.isEmpty()) {
            *error = QStringLiteral("[Database] %1 %2 %3")
                         .arg(QLatin1String(f.key), f.path, why);
            return false;
        }
        // Example: a CA at /etc/db/ca.pem and no client pair give just "SSL_CA=/etc/db/ca.pem".
        parts << QStringLiteral("%1=%2").arg(QLatin1String(f.option), f.path);
    }
    *options = parts.join(u';');
    return true;
}

bool dbTlsSessionIsSecure(const QSqlDatabase &db, QString *error)
{
#ifdef TALMENO_HAVE_MARIADB
    MYSQL *session = mariadbSession(db);
    const MariadbApi *api = mariadbApi();
    if (!session || !api) {
        *error = QStringLiteral("the connection's client handle cannot be reached");
        return false;
    }
    my_bool enforced = 0;
    my_bool verified = 0;
    // A failed read leaves the zero, which counts as the check being off.
    api->get_optionv(session, MYSQL_OPT_SSL_ENFORCE, &enforced);
    api->get_optionv(session, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verified);
    if (!enforced || !verified) {
        *error = QStringLiteral("the connection opened without the server certificate check");
        return false;
    }
    // A null or empty cipher name means the session carries no encryption.
    const char *cipher = api->get_ssl_cipher(session);
    if (!cipher || !*cipher) {
        *error = QStringLiteral("the connection is not encrypted");
        return false;
    }
    return true;
#else
    Q_UNUSED(db);
    *error = QStringLiteral("this build has no database client library to check TLS with");
    return false;
#endif
}
