#include "base/loadsysinfo.h"

#include "base/baselog.h"
#include "base/installfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

QString installationFilePath()
{
    const QString fromEnv = qEnvironmentVariable("TALMENO_INSTALL");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("talbase.ini"));
}

namespace {

QString withTrailingSeparator(QString path)
{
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
    qCWarning(lcBase).noquote() << "installation data:" << description;
}

} // namespace

std::optional<int> serviceMaxAnswerMB(const InstallFile &file, QString *error)
{
    return file.number(QStringLiteral("Service"), QStringLiteral("MaxAnswerMB"),
                       InstallationData().serviceMaxAnswerMB, 1, kMaxServiceAnswerMB,
                       QStringLiteral("megabytes"), error);
}

QString serviceCaFile(const InstallFile &file, const QString &installFilePath)
{
    const QString caFile = file.value(QStringLiteral("Service"), QStringLiteral("CaFile"));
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
        fail(err, QFile::exists(path) ? InstallFileUnreadable : InstallFileMissing, error);
        return;
    }

    bool modeOk = false;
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
    for (const auto &[section, target] :
         {std::pair {QStringLiteral("Service"), &install.timeoutSeconds},
          std::pair {QStringLiteral("Database"), &install.dbTimeoutSeconds}}) {
        const std::optional<int> seconds =
            file.seconds(section, QStringLiteral("TimeoutSeconds"), *target, &error);
        if (!seconds) {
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
    install.publicKey = file.value(QStringLiteral("Update"), QStringLiteral("PublicKey"));
    install.mailSender = file.value(QStringLiteral("Mail"), QStringLiteral("Sender"));
    install.heloDomain = file.value(QStringLiteral("Mail"), QStringLiteral("HeloDomain"));
    install.signature = file.value(QStringLiteral("Mail"), QStringLiteral("Signature"));

    sys.RegCia = file.value(QStringLiteral("Installation"), QStringLiteral("RegCia"));
    sys.RegUsr = file.value(QStringLiteral("Installation"), QStringLiteral("RegUsr"));
    sys.GUID = file.value(QStringLiteral("Installation"), QStringLiteral("GUID"));
    sys.InstallMode = qint16(mode);
    sys.LangCode = file.value(QStringLiteral("Installation"), QStringLiteral("LangCode"), QStringLiteral("ES")).toUpper();
    // A relative folder means the one beside the installation file: the
    // module starts in its own folder and would resolve it from there.
    const QString appPath = file.value(QStringLiteral("Installation"), QStringLiteral("AppPath"));
    sys.AppPath = withTrailingSeparator(
        appPath.isEmpty() ? QCoreApplication::applicationDirPath()
                          : QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(
                              QDir::fromNativeSeparators(appPath))));
    sys.SysVerExt = file.value(QStringLiteral("Installation"), QStringLiteral("SysVerExt"));
    sys.DbTip1 = install.dbHost;
    sys.DbTip2 = QString::number(install.dbPort);
    sys.DbTip3 = install.dbName;
    sys.DbTip4 = install.dbUser;
    sys.install = install;

    err.ErrNum = 0;
}
