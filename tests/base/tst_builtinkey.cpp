// A build that carries the vendor's update key, as a vendor's build does:
// this test is linked with its own copy of base/updatekey.cpp made with
// TALMENO_UPDATE_PUBLIC_KEY set (tests/base/CMakeLists.txt).
#include "base/loadsysinfo.h"
#include "base/signature.h"
#include "base/updatekey.h"
#include "tests/support/printers.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

TEST(BuiltInUpdateKey, UpdatesAreCheckedWithItUnlessTheSiteSetsItsOwn)
{
    const QString builtIn = QStringLiteral(TEST_BUILT_IN_KEY);
    ASSERT_TRUE(updatesig::isPublicKey(builtIn));
    ASSERT_EQ(builtInUpdateKey(), builtIn);
    const QString own = QString::fromLatin1(QByteArray(32, 'o').toBase64());
    struct Case
    {
        const char *name;
        QByteArray update; // the [Update] section's lines
        QString key;
        bool builtIn;
    };
    const Case cases[] = {
        {"no PublicKey", "", builtIn, true},
        {"PublicKey empty", "PublicKey=\n", builtIn, true},
        {"PublicKey blank", "PublicKey=   \n", builtIn, true},
        {"the site's own key", "PublicKey=" + own.toLatin1() + '\n', own, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        qputenv(
            "TALMENO_INSTALL",
            testenv::writeInstallText(dir, "[Installation]\nInstallMode=3\n[Update]\n" + c.update)
                .toLocal8Bit());
        SysInfoRecord sys;
        ErrInfoRecord err;
        LoadSysInfo(QStringLiteral("7.0.1"), QStringLiteral("00"), sys, err);
        EXPECT_EQ(err.ErrNum, 0) << c.name << ": " << qPrintable(err.ErrDesc);
        EXPECT_EQ(sys.install.publicKey, c.key) << c.name;
        EXPECT_EQ(sys.install.publicKeyBuiltIn, c.builtIn) << c.name;
    }
}
