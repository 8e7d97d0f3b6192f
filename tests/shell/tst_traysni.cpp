// The tray through a StatusNotifier host, as KDE Plasma, Xfce's panel,
// Cinnamon or GNOME with the AppIndicator extension show it: a watcher with a
// host registered on a session bus of the test's own (it runs under
// dbus-run-session), and the host's calls made as a panel makes them.
#include "shell/mainfrm.h"
#include "tests/shell/shelltest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

namespace {

using namespace shelltest;

// The display comes from the fixture: Qt's D-Bus tray needs a desktop
// platform (xcb), and trayer there shows that the host is preferred.
const bool displayChosen = useFixtureDisplay();

const QString kPython = QStringLiteral("/usr/bin/python3");

QString hostScript()
{
    return testenv::sourceDir() + QStringLiteral("/tests/shell/snihost.py");
}

// Runs the host side once; its standard output. The event loop runs
// meanwhile, so the program answers the host's calls.
QByteArray host(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(kPython, QStringList {hostScript()} + arguments);
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "snihost.py " << arguments.join(u' ').toStdString() << " did not end";
        return {};
    }
    EXPECT_EQ(process.exitCode(), 0) << arguments.join(u' ').toStdString();
    return process.readAllStandardOutput();
}

// The item as the host reads it, once the watcher knows it.
QJsonObject registeredItem()
{
    QJsonObject item;
    waitUntil(
        [&] {
            item = QJsonDocument::fromJson(host({QStringLiteral("item")})).object();
            return !item.isEmpty();
        },
        20000);
    return item;
}

// The labels of the exported menu's entries the host shows, in order, with
// "-" for a separator.
QStringList shownEntries(const QJsonObject &item)
{
    QStringList labels;
    const QJsonArray entries = item.value(QStringLiteral("entries")).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (!entry.value(QStringLiteral("visible")).toBool())
            continue;
        labels << (entry.value(QStringLiteral("type")).toString() == QStringLiteral("separator")
                       ? QStringLiteral("-")
                       : entry.value(QStringLiteral("label")).toString());
    }
    return labels;
}

class TraySniTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        useTemporarySettings();
        // Qt looks for a host once, when the first tray icon is made: the
        // watcher must be on the bus before.
        watcher = new QProcess;
        watcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher->start(kPython, {hostScript(), QStringLiteral("watcher")});
        watcherReady = waitUntil(
            [] { return watcher->readAllStandardOutput().contains("ready"); }, 20000);
    }
    static void TearDownTestSuite()
    {
        watcher->kill();
        watcher->waitForFinished();
        delete watcher;
    }
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(watcherReady);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(db.isReady());
        ASSERT_TRUE(appDir.isValid());
        // A user with rights to modules 01 to 05 of company 01 only.
        signIn(db, QStringLiteral("MORTE"), QStringLiteral("01"));
        SysInfo.AppPath = appDir.path() + u'/';
        hooks.endProgram = [this] {
            ++programEnds;
        };
    }
    void TearDown() override { closeSessionConnections(); }

    static inline QProcess *watcher = nullptr;
    static inline bool watcherReady = false;
    QTemporaryDir appDir;
    TestDatabase db {QStringLiteral("traysni"), TestDatabase::WithDemoData};
    MainFormHooks hooks;
    int programEnds = 0;
};

const QStringList kMorteMenu = {
    "Inventario y Facturacion", "Cuentas por Pagar", "Cuentas por Cobrar", "Contabilidad General",
    "Caja y Bancos", "-", "Ayuda", "Acerca de Talmeno...", "-", "Salida del Sistema"};

} // namespace

TEST_F(TraySniTest, TheItemShowsIconTipAndTheMenuOfTheUsersRights)
{
    mainfrm form(hooks);
    form.load();
    EXPECT_TRUE(form.menuExported());

    const QJsonObject item = registeredItem();
    ASSERT_FALSE(item.isEmpty());
    // Under a unique name of the program's own (Qt's tray has a bus
    // connection of its own), at the path Qt gives the item.
    EXPECT_TRUE(item.value("service").toString().startsWith(u':'));
    EXPECT_EQ(item.value("pid").toInteger(), QCoreApplication::applicationPid());
    EXPECT_EQ(item.value("path").toString(), QStringLiteral("/StatusNotifierItem"));
    EXPECT_EQ(item.value("status").toString(), QStringLiteral("Active"));
    EXPECT_EQ(item.value("tooltip").toString(),
              QStringLiteral("Talmeno 7.6.5 - Comercial Andina S.A."));
    EXPECT_FALSE(item.value("icon_pixmaps").toArray().isEmpty());
    EXPECT_NE(item.value("menu").toString(), QStringLiteral("/NO_DBUSMENU"));

    EXPECT_EQ(shownEntries(item), kMorteMenu);
    // The modules without rights are exported hidden, the shown ones enabled
    // and with their pictures.
    const QJsonArray entries = item.value("entries").toArray();
    int hiddenModules = 0;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString label = entry.value("label").toString();
        SCOPED_TRACE(label.toStdString());
        if (!entry.value("visible").toBool()) {
            EXPECT_FALSE(kMorteMenu.contains(label));
            ++hiddenModules;
        } else if (entry.value("type").toString() != QStringLiteral("separator")) {
            EXPECT_TRUE(entry.value("enabled").toBool());
            EXPECT_TRUE(entry.value("icon").toBool());
        }
    }
    EXPECT_EQ(hiddenModules, kModuleCount - 5);

    // With a tray there is no window.
    EXPECT_EQ(form.menuWindow(), nullptr);
    EXPECT_EQ(form.findChild<QTimer *>(QStringLiteral("TrayWait")), nullptr);
}

TEST_F(TraySniTest, EntriesChosenThroughTheHostStartTheModuleAndEndTheProgram)
{
    const QString module = QDir(appDir.path()).filePath(QStringLiteral("Module03.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKEMODULE_PATH), module));
    mainfrm form(hooks);
    form.load();
    ASSERT_FALSE(registeredItem().isEmpty());

    host({QStringLiteral("click"), QStringLiteral("Cuentas por Cobrar")});
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(module + QStringLiteral(".args")); }));
    EXPECT_TRUE(waitUntil([&] {
        return db.auditTexts().filter(QStringLiteral("Module")) == QStringList {"Run Module 03"};
    }));

    // The question comes inside the host's call; the host does not wait.
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Yes);
    host({QStringLiteral("click"), QStringLiteral("Salida del Sistema")});
    EXPECT_TRUE(waitUntil([&] { return programEnds == 1; }));
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(db.auditTexts().filter(QStringLiteral("Program End")).size(), 1);
    EXPECT_FALSE(form.isLoaded());
}
