#include "base/loadsysinfo.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString writeFile(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("talbase.ini"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

struct Loaded
{
    SysInfoRecord sys;
    ErrInfoRecord err;
};

Loaded load(const QString &path)
{
    qputenv("TALMENO_INSTALL", path.toLocal8Bit());
    Loaded result;
    LoadSysInfo(QStringLiteral("7.0.1"), QStringLiteral("00"), result.sys, result.err);
    return result;
}

} // namespace

TEST(LoadSysInfo, ReadsEverySection)
{
    QTemporaryDir dir;
    const Loaded l = load(writeFile(dir,
                                    "[Installation]\n"
                                    "RegCia=Comercial Andina S.A.\n"
                                    "RegUsr=Marta Ortega\n"
                                    "GUID=G-1\n"
                                    "InstallMode=2\n"
                                    "LangCode=en\n"
                                    "AppPath=/opt/talmeno\n"
                                    "SysVerExt=R3\n"
                                    "[Database]\n"
                                    "Host=db.local\nPort=3307\nName=talsys\nUser=tal\n"
                                    "Password=076.088\nTimeoutSeconds=12\n"
                                    "[Service]\nUrl=http://127.0.0.1:8088\nNamespace=urn:tal\n"
                                    "ActionPrefix=urn:act\n"
                                    "[Mail]\nSignature=Saludos, el equipo\n"));
    EXPECT_EQ(l.err.ErrNum, 0);
    EXPECT_EQ(l.sys.RegCia, QStringLiteral("Comercial Andina S.A."));
    EXPECT_EQ(l.sys.GUID, QStringLiteral("G-1"));
    EXPECT_EQ(l.sys.InstallMode, 2);
    EXPECT_EQ(l.sys.LangCode, QStringLiteral("EN"));
    EXPECT_EQ(l.sys.AppPath, QDir::toNativeSeparators(QStringLiteral("/opt/talmeno/")));
    EXPECT_EQ(l.sys.SysVerExt, QStringLiteral("R3"));
    EXPECT_EQ(QStringList({l.sys.DbTip1, l.sys.DbTip2, l.sys.DbTip3, l.sys.DbTip4}),
              QStringList({"db.local", "3307", "talsys", "tal"}));
    EXPECT_EQ(l.sys.install.timeoutSeconds, 30);
    EXPECT_EQ(l.sys.install.dbTimeoutSeconds, 12);
    EXPECT_EQ(l.sys.install.serviceNamespace, QStringLiteral("urn:tal"));
    // A comma in a value stays a comma.
    EXPECT_EQ(l.sys.install.signature, QStringLiteral("Saludos, el equipo"));
}

TEST(LoadSysInfo, AppPathDefaultsToTheProgramFolderWithSeparator)
{
    QTemporaryDir dir;
    const Loaded l = load(writeFile(dir, "[Installation]\nInstallMode=3\n"));
    EXPECT_EQ(l.err.ErrNum, 0);
    EXPECT_TRUE(l.sys.AppPath.endsWith(QDir::separator()));
    EXPECT_EQ(QDir(l.sys.AppPath).absolutePath(), QDir(QCoreApplication::applicationDirPath()).absolutePath());
    EXPECT_EQ(l.sys.LangCode, QStringLiteral("ES"));
    EXPECT_EQ(l.sys.install.dbTimeoutSeconds, 30);
}

TEST(LoadSysInfo, FailuresSetErrNumAndSayWhy)
{
    struct Case
    {
        const char *name;
        QByteArray content; // empty: no file at all
        qint32 errNum;
        const char *descriptionHas;
    };
    const Case cases[] = {
        {"missing file", {}, InstallFileMissing, "does not exist"},
        {"mode 0", "[Installation]\nInstallMode=0\n", InstallModeInvalid, "InstallMode"},
        {"mode 6", "[Installation]\nInstallMode=6\n", InstallModeInvalid, "InstallMode"},
        {"mode text", "[Installation]\nInstallMode=tres\n", InstallModeInvalid, "tres"},
        {"no mode", "[Installation]\nGUID=x\n", InstallModeInvalid, "InstallMode"},
        {"broken line", "[Installation]\nInstallMode 3\n", InstallFileUnreadable, "key=value"},
        {"bad port", "[Installation]\nInstallMode=3\n[Database]\nPort=abc\n",
         InstallFileUnreadable, "Port"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = c.content.isEmpty() ? dir.filePath(QStringLiteral("none.ini"))
                                                 : writeFile(dir, c.content);
        const Loaded l = load(path);
        EXPECT_EQ(l.err.ErrNum, c.errNum) << c.name;
        EXPECT_TRUE(l.err.ErrDesc.contains(QLatin1String(c.descriptionHas))) << c.name << ": "
                                                                             << qPrintable(l.err.ErrDesc);
        EXPECT_EQ(l.sys.InstallMode, 0) << c.name;
    }
}
