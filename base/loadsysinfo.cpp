/*
 * Turns the installation file into the session's SysInfoRecord. LoadSysInfo finds the file
 * (TALMENO_INSTALL, or talbase.ini beside the program) and reads it with InstallFile. It then
 * checks and copies the settings section by section into an InstallationData, stopping at the
 * first bad value with an error number and text in err. Paths named in the file are made absolute
 * against the file's own folder. sys is written only at the end, once every check has passed, so a
 * failure leaves sys as it was.
 */
#include "base/loadsysinfo.h"

#include "base/baselog.h"
#include "base/installfile.h"
#include "base/updatekey.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <tuple>
#include <utility>

QString installationFilePath()
{
    // A non-empty TALMENO_INSTALL wins even when it names no file; the read then reports the file
    // as missing.
    const QString fromEnv = qEnvironmentVariable("TALMENO_INSTALL");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // Otherwise talbase.ini in the executable's folder, not in the working directory.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("talbase.ini"));
}

namespace {

QString withTrailingSeparator(QString path)
{
    // Native separators first, so the test compares with the platform's own: "C:/app" on Windows
    // becomes "C:\app\".
    path = QDir::toNativeSeparators(path);
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path;
}

void fail(ErrInfoRecord &err, qint32 number, const QString &description)
{
    err.ErrNum = number;
    err.SysErr = 0;
    err.ErrDesc = description;
    // Every failure goes to the log as well as into err.
    qCWarning(lcBase).noquote() << "installation data:" << description;
}

} // namespace

std::optional<int> serviceMaxAnswerMB(const InstallFile &file, QString *error)
{
    // The default comes from InstallationData itself, so an absent key matches a default-built
    // record.
    return file.number(QStringLiteral("Service"), QStringLiteral("MaxAnswerMB"),
                       InstallationData().serviceMaxAnswerMB, 1, kMaxServiceAnswerMB,
                       QStringLiteral("megabytes"), error);
}

QString serviceCaFile(const InstallFile &file, const QString &installFilePath)
{
    const QString caFile = file.value(QStringLiteral("Service"), QStringLiteral("CaFile"));
    // An unset CaFile stays empty instead of resolving to the folder itself.
    if (caFile.isEmpty())
        return {};
    // A relative path is taken from the folder of the installation file.
    return QDir::cleanPath(QFileInfo(installFilePath)
                               .absoluteDir()
                               .absoluteFilePath(QDir::fromNativeSeparators(caFile)));
}

void LoadSysInfo(const QString &applicationCode, const QString &companyCode, SysInfoRecord &sys,
                 ErrInfoRecord &err)
{
    // The application and company codes select data in the suite's own store;
    // this installation file serves one application, so they are only traced.
    qCDebug(lcBase) << "loading installation data for" << applicationCode << companyCode;

    const QString path = installationFilePath();
    InstallFile file;
    QString error;
    if (!file.read(path, &error)) {
        // A file that exists but fails any check (not regular, empty, binary, bad line) counts as
        // unreadable; only an absent one is InstallFileMissing.
        fail(err, QFile::exists(path) ? InstallFileUnreadable : InstallFileMissing, error);
        return;
    }

    bool modeOk = false;
    // A missing or empty InstallMode fails toInt, so the key is required.
    const int mode = file.value(QStringLiteral("Installation"), QStringLiteral("InstallMode")).toInt(&modeOk);
    if (!modeOk || mode < 1 || mode > 5) {
        fail(err, InstallModeInvalid,
             QStringLiteral("%1: InstallMode must be a number from 1 to 5, not \"%2\"")
                 .arg(path, file.value(QStringLiteral("Installation"), QStringLiteral("InstallMode"))));
        return;
    }

    InstallationData install;
    install.filePath = path;
    install.dbHost = file.value(QStringLiteral("Database"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    bool portOk = false;
    // Defaults to 3306; "0", "70000" and "abc" are all refused.
    install.dbPort = file.value(QStringLiteral("Database"), QStringLiteral("Port"), QStringLiteral("3306")).toInt(&portOk);
    if (!portOk || install.dbPort <= 0 || install.dbPort > 65535) {
        fail(err, InstallFileUnreadable,
             QStringLiteral("%1: [Database] Port is not a port number").arg(path));
        return;
    }
    install.dbName = file.value(QStringLiteral("Database"), QStringLiteral("Name"));
    install.dbUser = file.value(QStringLiteral("Database"), QStringLiteral("User"));
    install.dbPasswordEncoded = file.value(QStringLiteral("Database"), QStringLiteral("Password"));
    install.serviceUrl = file.value(QStringLiteral("Service"), QStringLiteral("Url"));
    install.serviceNamespace = file.value(QStringLiteral("Service"), QStringLiteral("Namespace"));
    install.actionPrefix = file.value(QStringLiteral("Service"), QStringLiteral("ActionPrefix"));
    // Both sections use the key TimeoutSeconds. The field's current value is the fallback, so an
    // absent key keeps InstallationData's default.
    for (const auto &[section, target] :
         {std::pair {QStringLiteral("Service"), &install.timeoutSeconds},
          std::pair {QStringLiteral("Database"), &install.dbTimeoutSeconds}}) {
        const std::optional<int> seconds =
            file.seconds(section, QStringLiteral("TimeoutSeconds"), *target, &error);
        if (!seconds) {
            // error already names the key, giving for example "path: [Service] TimeoutSeconds must
            // be a number of seconds from 1 to 2147483, not "x"".
            fail(err, InstallFileUnreadable, path + QStringLiteral(": ") + error);
            return;
        }
        *target = *seconds;
    }
    {
        const std::optional<int> answerMB = serviceMaxAnswerMB(file, &error);
        if (!answerMB) {
            fail(err, InstallFileUnreadable, path + QStringLiteral(": ") + error);
            return;
        }
        install.serviceMaxAnswerMB = *answerMB;
        install.serviceCaFile = serviceCaFile(file, path);
    }
    install.ftpUserEncoded = file.value(QStringLiteral("Update"), QStringLiteral("FtpUser"));
    install.ftpPasswordEncoded = file.value(QStringLiteral("Update"), QStringLiteral("FtpPassword"));
    {
        const QString configured =
            file.value(QStringLiteral("Update"), QStringLiteral("PublicKey")).trimmed();
        // publicKeyBuiltIn is true only when the file names no key and updateKeyFor still returns
        // one.
        install.publicKey = updateKeyFor(configured);
        install.publicKeyBuiltIn = configured.isEmpty() && !install.publicKey.isEmpty();
    }
    {
        // Files named in the installation file: relative ones lie beside it.
        const QDir beside = QFileInfo(path).absoluteDir();
        // Trimmed, so a value of blanks counts as unset and resolves to no path.
        const auto fileKey = [&](const char *section, const char *key) {
            const QString value =
                file.value(QString::fromLatin1(section), QString::fromLatin1(key)).trimmed();
            return value.isEmpty()
                ? QString()
                : QDir::cleanPath(beside.absoluteFilePath(QDir::fromNativeSeparators(value)));
        };
        install.dbTlsCa = fileKey("Database", "TlsCa");
        install.dbTlsCert = fileKey("Database", "TlsCert");
        install.dbTlsKey = fileKey("Database", "TlsKey");
        install.ftpCaFile = fileKey("Update", "CaFile");
        const QString ftpTls = file.value(QStringLiteral("Update"), QStringLiteral("FtpTls")).trimmed();
        // Only "0" or "1" are allowed; an empty value means off.
        if (!ftpTls.isEmpty() && ftpTls != u"0" && ftpTls != u"1") {
            // A mistyped value must not mean clear text.
            fail(err, InstallFileUnreadable,
                 QStringLiteral("%1: [Update] FtpTls must be 0 or 1, not \"%2\"").arg(path, ftpTls));
            return;
        }
        install.ftpTls = ftpTls == u"1";
    }
    // Caps up to 1 TiB, rates up to 1 GiB/s: more is surely a typing error.
    constexpr int kMaxUpdateUnits = 1024 * 1024;
    for (const auto &[key, target, unit] :
         {std::tuple {"MaxPatchFileMiB", &install.maxPatchFileMiB, "MiB"},
          std::tuple {"MaxModuleMiB", &install.maxModuleMiB, "MiB"},
          std::tuple {"MaxSystemFileMiB", &install.maxSystemFileMiB, "MiB"},
          std::tuple {"SlowRateKiB", &install.slowRateKiB, "KiB per second"},
          std::tuple {"TransferSeconds", &install.transferSeconds, "seconds"}}) {
        // TransferSeconds is a time-out and may reach kMaxTimeoutSeconds. The four size and rate
        // caps stop at 1048576, which as MiB is 1 TiB and as KiB per second is 1 GiB/s.
        const int maximum =
            target == &install.transferSeconds ? kMaxTimeoutSeconds : kMaxUpdateUnits;
        // The field's current value is the fallback, so an absent key keeps the record's default.
        const std::optional<int> value = file.number(QStringLiteral("Update"), QLatin1String(key),
                                                     *target, 1, maximum, QLatin1String(unit), &error);
        if (!value) {
            fail(err, InstallFileUnreadable, path + QStringLiteral(": ") + error);
            return;
        }
        *target = *value;
    }
    install.mailSender = file.value(QStringLiteral("Mail"), QStringLiteral("Sender"));
    install.heloDomain = file.value(QStringLiteral("Mail"), QStringLiteral("HeloDomain"));
    install.signature = file.value(QStringLiteral("Mail"), QStringLiteral("Signature"));
    install.mailSecurity = file.value(QStringLiteral("Mail"), QStringLiteral("Security"));
    install.mailUser = file.value(QStringLiteral("Mail"), QStringLiteral("User"));
    install.mailPasswordEncoded = file.value(QStringLiteral("Mail"), QStringLiteral("Password"));
    // A relative CaFile lies beside the installation file, as AppPath does.
    const QString mailCaFile = file.value(QStringLiteral("Mail"), QStringLiteral("CaFile"));
    // An empty value leaves mailCaFile at the record's default.
    if (!mailCaFile.isEmpty())
        install.mailCaFile = QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(
            QDir::fromNativeSeparators(mailCaFile)));

    // sys is first touched here, after every check has passed.
    sys.RegCia = file.value(QStringLiteral("Installation"), QStringLiteral("RegCia"));
    sys.RegUsr = file.value(QStringLiteral("Installation"), QStringLiteral("RegUsr"));
    sys.GUID = file.value(QStringLiteral("Installation"), QStringLiteral("GUID"));
    sys.InstallMode = qint16(mode);
    // Defaults to ES and is upper-cased, so "es" and "ES" match.
    sys.LangCode = file.value(QStringLiteral("Installation"), QStringLiteral("LangCode"), QStringLiteral("ES")).toUpper();
    // A relative folder means the one beside the installation file: the
    // module starts in its own folder and would resolve it from there.
    const QString appPath = file.value(QStringLiteral("Installation"), QStringLiteral("AppPath"));
    // Example: AppPath=bin with the file in /opt/tal gives "/opt/tal/bin/", always ending in a
    // separator.
    sys.AppPath = withTrailingSeparator(
        appPath.isEmpty() ? QCoreApplication::applicationDirPath()
                          : QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(
                              QDir::fromNativeSeparators(appPath))));
    sys.SysVerExt = file.value(QStringLiteral("Installation"), QStringLiteral("SysVerExt"));
    // Copies of the database host, port, name and user, with the port as text.
    sys.DbTip1 = install.dbHost;
    sys.DbTip2 = QString::number(install.dbPort);
    sys.DbTip3 = install.dbName;
    sys.DbTip4 = install.dbUser;
    sys.install = install;

    // Success is set only here; every earlier return leaves the number that fail stored.
    err.ErrNum = 0;
}
