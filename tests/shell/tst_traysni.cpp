// The tray through a StatusNotifier host, as KDE Plasma, Xfce's panel,
// Cinnamon or GNOME with the AppIndicator extension show it: a watcher with a
// host registered on a session bus of the test's own (it runs under
// dbus-run-session), and the host's calls made as a panel makes them.
#include "shell/mainfrm.h"
#include "shell/menuwindow.h"
#include "tests/shell/shelltest.h"
#include "tests/shell/snitest.h"
#include "tests/support/logcapture.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace shelltest;
using namespace snitest;

// The display comes from the fixture: Qt's D-Bus tray needs a desktop
// platform (xcb), and trayer there shows that the host is preferred.
const bool displayChosen = useFixtureDisplay();

class TraySniTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        useTemporarySettings();
        // Qt looks for a host once, when the first tray icon is made: the
        // watcher must be on the bus before.
        watcher = new Watcher;
        watcher->start();
    }
    static void TearDownTestSuite() { delete watcher; }
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        // A test may have ended the panel.
        ASSERT_TRUE(watcher->isRunning() || watcher->start());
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

    static inline Watcher *watcher = nullptr;
    QTemporaryDir appDir;
    TestDatabase db {QStringLiteral("traysni"), TestDatabase::WithDemoData};
    MainFormHooks hooks;
    int programEnds = 0;
};

const QStringList kMorteMenu = {"Inventario y Facturacion",
                                "Cuentas por Pagar",
                                "Cuentas por Cobrar",
                                "Contabilidad General",
                                "Caja y Bancos",
                                "-",
                                "Ayuda",
                                "Acerca de Talmeno...",
                                "-",
                                "Salida del Sistema"};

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

TEST_F(TraySniTest, AModuleWithoutRightsChosenThroughTheBusStartsNothing)
{
    // The programs are all there: only the rights keep these modules shut.
    const QStringList codes = {"00", "06", "18"};
    for (const QString &code : codes) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKEMODULE_PATH),
                                appDir.filePath(QStringLiteral("Module%1.exe").arg(code))));
    }
    mainfrm form(hooks);
    form.load();
    ASSERT_FALSE(registeredItem().isEmpty());
    const QStringList auditBefore = db.auditTexts();

    // The entries are exported hidden, yet any program on the session bus
    // can send them the event a host sends for a chosen entry.
    for (const char *label :
         {"Administración del Sistema", "Roles y Nómina", "Gestión de Laboratorio Químico"}) {
        SCOPED_TRACE(label);
        LogCapture log("talmeno.shell");
        host({QStringLiteral("click"), QString::fromUtf8(label)});
        EXPECT_TRUE(waitUntil([&] { return log.text().contains(QStringLiteral("refused")); }))
            << log.text().toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    for (const QString &code : codes) {
        EXPECT_FALSE(QFile::exists(appDir.filePath(QStringLiteral("Module%1.exe.args").arg(code))))
            << code.toStdString();
    }
    EXPECT_EQ(db.auditTexts(), auditBefore);
    EXPECT_TRUE(form.isLoaded());
}

TEST_F(TraySniTest, AFloodOfMenuRequestsChangesNothingTheHostMustHear)
{
    mainfrm form(hooks);
    form.load();
    ASSERT_FALSE(registeredItem().isEmpty());
    int changes = 0;
    const QList<QAction *> actions = form.systray()->actions();
    for (QAction *action : actions)
        QObject::connect(action, &QAction::changed, [&changes] { ++changes; });

    // What a panel asks each time before it shows the menu, many times over.
    const QJsonObject flood =
        QJsonDocument::fromJson(host({QStringLiteral("flood"), QStringLiteral("20")})).object();
    ASSERT_EQ(flood.value("calls").toInt(), 20);
    EXPECT_EQ(flood.value("signals").toInt(), 0)
        << QJsonDocument(flood.value("names").toArray()).toJson().toStdString();
    EXPECT_EQ(changes, 0);

    // The menu is still whole, pictures and all.
    const QJsonObject item = registeredItem();
    EXPECT_EQ(shownEntries(item), kMorteMenu);
    const QJsonArray entries = item.value("entries").toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.value("visible").toBool() && entry.value("type").toString() != "separator") {
            EXPECT_TRUE(entry.value("icon").toBool())
                << entry.value("label").toString().toStdString();
        }
    }
    EXPECT_TRUE(form.findChild<QTimer *>(QStringLiteral("Notificaciones"))->isActive());
}

TEST_F(TraySniTest, APanelRestartedWithinTheWaitGetsTheIconBackAndNoWindowOpens)
{
    mainfrm form(hooks);
    form.load();
    ASSERT_FALSE(registeredItem().isEmpty());

    watcher->stop();
    QTimer *wait = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        wait = form.findChild<QTimer *>(QStringLiteral("TrayWait"));
        return wait && wait->isActive();
    }));
    ASSERT_TRUE(watcher->start());
    EXPECT_TRUE(waitUntil([&] { return !wait->isActive(); }));
    EXPECT_EQ(shownEntries(registeredItem()), kMorteMenu);
    EXPECT_EQ(form.menuWindow(), nullptr);
}

TEST_F(TraySniTest, APanelGoneForGoodOpensTheMenuWindowAndTheLogSaysWhy)
{
    mainfrm form(hooks);
    form.load();
    ASSERT_FALSE(registeredItem().isEmpty());

    LogCapture log("talmeno.shell");
    watcher->stop();
    ASSERT_TRUE(
        waitUntil([&] { return form.menuWindow() && form.menuWindow()->isVisible(); }, 20000));
    EXPECT_TRUE(log.text().contains(QStringLiteral("left the bus"))) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(QStringLiteral("the menu opens in a window")))
        << log.text().toStdString();

    // The window is the way in now: the exit is there.
    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Yes);
    form.menuWindow()->findChild<QPushButton *>(QStringLiteral("texit"))->click();
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(programEnds, 1);
    EXPECT_FALSE(form.isLoaded());
}
