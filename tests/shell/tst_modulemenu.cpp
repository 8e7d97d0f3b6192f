/*
 * Checks how the module menu is built from the database and how each entry gets its picture. The
 * TagRule tests call iconIndexForCaption and plainCaption directly on the designed
 * ModuleMenuModel. The fixture tests fill the modules table and accglb rows, sign a user in and
 * load a mainfrm. They then read the tray menu's actions back by object name, comparing the
 * visible entries, their captions and their icons' pixels against form.pictures(). The last tests
 * run BuildModuleMenu on its own to check that it clears the system settings section, handles a
 * failed query and binds the signed-in user as a value.
 */
#include "shell/coolmenu.h"
#include "shell/mainfrm.h"
#include "shell/menupictures.h"
#include "shell/modulemenu.h"
#include "tests/shell/shelltest.h"

#include <QAction>
#include <QMenu>

#include <map>

namespace {

using namespace shelltest;

// Settings are redirected once for the whole suite, and session connections are closed after each
// test so the next database starts clean.
class ModuleMenuTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useTemporarySettings(); }
    void TearDown() override { closeSessionConnections(); }
};

// The catalogue with every module active, named as designed, posicion by code.
void fillCatalogue(const TestDatabase &db)
{
    // Every module goes in with estado 1 and posicion one past its index, so module 4 is stored
    // with posicion 5. Access rows added later decide which of them show.
    for (int module = 0; module < kModuleCount; ++module) {
        db.exec(QStringLiteral("insert into modules (codigo,nombre,estado,posicion) values "
                               "(?,?,1,?)"),
                {moduleCodeText(module), moduleDesignCaption(module), module + 1});
    }
}

// Keeps the tray menu's order and skips separators and fixed entries by their names.
QStringList visibleModuleEntries(const mainfrm &form)
{
    QStringList names;
    const QList<QAction *> actions = form.systray()->actions();
    for (const QAction *action : actions) {
        if (action->isVisible() && action->objectName().startsWith(u"mod"))
            names << action->objectName();
    }
    return names;
}

// Unlike the list above, this also keeps the separators s1 and s2 and the fixed entries, so the
// whole visible layout can be compared.
QStringList visibleEntries(const mainfrm &form)
{
    QStringList names;
    const QList<QAction *> actions = form.systray()->actions();
    for (const QAction *action : actions) {
        if (action->isVisible())
            names << action->objectName();
    }
    return names;
}

// The index of the picture an entry shows, or -1 for none.
int shownPicture(const mainfrm &form, const QString &entry)
{
    // -1 covers both an unknown entry and an entry with no icon.
    const QAction *action = form.entry(entry);
    if (!action || action->icon().isNull())
        return -1;
    // Both sides are drawn at 16 x 16 and converted to one pixel format, so QImage equality
    // compares pixels rather than storage formats.
    const QImage shown = action->icon().pixmap(16, 16).toImage().convertToFormat(
        QImage::Format_ARGB32_Premultiplied);
    const QList<QPixmap> pictures = form.pictures();
    for (int i = 0; i < pictures.size(); ++i) {
        if (pictures.at(i).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) == shown)
            return i;
    }
    // Kept apart from -1 so an icon from outside the list fails the comparison instead of reading
    // as "no picture".
    return -2; // a picture that is not in the image list
}

} // namespace

TEST(TagRule, FirstImageWhoseTagMatchesOverTheShorterLength)
{
    // Index 0 has an empty tag and is never chosen. The empty caption case below expects 1, the
    // first non-empty tag.
    const QList<MenuImage> images = {{"a", ""},
                                     {"b", "Cuentas por Pagar"},
                                     {"c", "Cuentas"},
                                     {"d", "Caja y Bancos"},
                                     {"e", "Ayuda"}};
    struct Case
    {
        const char *caption;
        int expected;
    };
    // For "Cuentas por Cobrar" (18 characters) against "Cuentas por Pagar" (17), the first 17
    // characters differ. Against "Cuentas" (7), the first 7 agree, so the result is 2. "Caja"
    // meets "Caja y Bancos" over 4 characters and gets 3.
    const Case cases[] = {
        {"Cuentas por Pagar", 1},
        {"CUENTAS POR PAGAR", 1}, // case does not matter
        {"Cuentas por Cobrar", 2}, // "Cuentas" is the shorter one and matches
        {"Cuentas", 1}, // a caption shorter than a tag takes the earlier tag
        {"Caja y Bancos Central", 3},
        {"Caja", 3},
        {"Nómina", -1},
        {"Ayuda", 4},
        {"", 1}, // nothing to compare: the first non-empty tag
    };
    for (const Case &c : cases)
        EXPECT_EQ(iconIndexForCaption(QString::fromUtf8(c.caption), images), c.expected)
            << c.caption;
}

TEST(TagRule, DesignedImageListGivesEachEntryItsOwnPicture)
{
    const ModuleMenuModel model = ModuleMenuModel::atDesign();
    // The list holds 22 images, and tag 7 is pinned exactly, trailing space included, since
    // matching works on the raw tag text.
    ASSERT_EQ(model.images.size(), 22);
    EXPECT_EQ(model.images.at(7).tag, QStringLiteral("Contribuciones Fiscales e Impuestos "));
    for (int module = 0; module < kModuleCount; ++module) {
        const ModuleEntry &entry = model.entries[module];
        // Each designed caption must resolve, through the tag rule, to the same image the model
        // assigns to that entry's name.
        EXPECT_EQ(iconIndexForCaption(entry.caption, model.images), model.imageIndex(entry.name))
            << entry.name.toStdString();
    }
    // The fixed entries sit at the end of the list: the exit at 21 and about at 20.
    EXPECT_EQ(iconIndexForCaption(QStringLiteral("Salida del Sistema"), model.images), 21);
    EXPECT_EQ(iconIndexForCaption(QStringLiteral("Acerca de Talmeno..."), model.images), 20);
}

TEST(TagRule, CaptionsWithAmpersandsMatchAsShown)
{
    // A doubled ampersand turns into one literal "&", and a single one, which marks a mnemonic, is
    // dropped.
    EXPECT_EQ(plainCaption(QStringLiteral("Servicio de Gruas && Remolque")),
              QStringLiteral("Servicio de Gruas & Remolque"));
    EXPECT_EQ(plainCaption(QStringLiteral("&Ayuda")), QStringLiteral("Ayuda"));
}

TEST_F(ModuleMenuTest, AccessRowsDecideTheEntries)
{
    struct Case
    {
        const char *name;
        QStringList setup; // run after the full catalogue is in place
        QStringList visible; // module entries shown, in menu order
        std::map<QString, QString> captions; // entry -> caption
        std::map<QString, int> pictures; // entry -> index of the picture shown
    };
    // Each case builds its own database. "Another company" here means company '02' for user TEST,
    // and "another user" means OTRO in company '01'.
    const Case cases[] = {
        {"no access rows: fixed entries only", {}, {}, {}, {}},
        {"access rows of the user in the company",
         {"insert into accglb values ('TEST','01','04',1),('TEST','01','07',1)",
          "update modules set nombre = 'Contabilidad NIIF' where codigo = '04'"},
         {"mod04", "mod07"},
         {{"mod04", "Contabilidad NIIF"}, {"mod07", "Gestion de Activos Fijos"}},
         {{"mod04", 3}, {"mod07", 6}}},
        {"rows of another user or company do not count",
         {"insert into accglb values ('TEST','02','03',1),('OTRO','01','05',1)"},
         {},
         {},
         {}},
        {"module state other than 1 hides the entry",
         {"insert into accglb values "
          "('TEST','01','02',1),('TEST','01','03',1),('TEST','01','05',1)",
          "update modules set estado = 0 where codigo = '02'",
          "update modules set estado = 2 where codigo = '03'"},
         {"mod05"},
         {{"mod02", "Cuentas por Pagar"}},
         {}},
        {"access row state 0 still shows the module",
         {"insert into accglb values ('TEST','01','06',0)"},
         {"mod06"},
         {{"mod06", "Roles y Nómina"}},
         {{"mod06", 5}}},
        {"codes outside 00-18 have no entry",
         {"insert into modules (codigo,nombre,estado,posicion) values ('19','Extra',1,0),"
          "('AB','Otro',1,0),('7','Siete',1,0),('٠٧','Arabe',1,0),('０７','Ancho',1,0)",
          "insert into accglb values ('TEST','01','19',1),('TEST','01','AB',1),"
          "('TEST','01','7',1),('TEST','01','٠٧',1),('TEST','01','０７',1)"},
         {},
         {{"mod00", "Administración del Sistema"}, {"mod07", "Gestion de Activos Fijos"}},
         {}},
        {"entries keep design order whatever posicion says",
         {"update modules set posicion = 100 - cast(codigo as unsigned)",
          "insert into accglb values "
          "('TEST','01','00',1),('TEST','01','09',1),('TEST','01','18',1)"},
         {"mod00", "mod09", "mod18"},
         {},
         {{"mod00", 18}, {"mod18", 17}}},
        {"a name that begins with an earlier module's name takes its picture",
         {"insert into accglb values "
          "('TEST','01','01',1),('TEST','01','05',1),('TEST','01','03',1)",
          "update modules set nombre = 'INVENTARIO Y FACTURACION - Sucursal' where codigo = '05'",
          "update modules set nombre = 'Cuentas' where codigo = '03'"},
         {"mod01", "mod03", "mod05"},
         {{"mod05", "INVENTARIO Y FACTURACION - Sucursal"}, {"mod03", "Cuentas"}},
         {{"mod01", 0}, {"mod05", 0}, {"mod03", 1}}},
        {"an ampersand in a name shows as stored",
         {"insert into accglb values ('TEST','01','11',1)"},
         {"mod11"},
         {{"mod11", "Servicio de Gruas & Remolque"}},
         {{"mod11", 10}}},
        {"a row without name or state is left aside, the others still apply",
         {"update modules set nombre = NULL where codigo = '02'",
          "update modules set estado = NULL where codigo = '03'",
          "insert into accglb values "
          "('TEST','01','02',1),('TEST','01','03',1),('TEST','01','04',1)"},
         {"mod04"},
         {{"mod02", "Cuentas por Pagar"}},
         {}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase db {QStringLiteral("modulemenu")};
        ASSERT_TRUE(db.isReady());
        fillCatalogue(db);
        // Every setup statement must run, so a mistyped one fails the case instead of quietly
        // testing the full catalogue.
        for (const QString &sql : c.setup)
            ASSERT_TRUE(db.exec(sql).isActive()) << sql.toStdString();
        // Signing in comes after setup, so the form's load reads the final rows.
        signIn(db, QStringLiteral("TEST"), QStringLiteral("01"));

        mainfrm form;
        form.load();
        EXPECT_EQ(visibleModuleEntries(form), c.visible);
        // The fixed entries always follow the modules in this order, even when no module shows.
        QStringList expectedAll = c.visible;
        expectedAll << "s1"
                    << "thelp"
                    << "tabo"
                    << "s2"
                    << "texit";
        EXPECT_EQ(visibleEntries(form), expectedAll);
        for (const auto &[entry, caption] : c.captions)
            EXPECT_EQ(plainCaption(form.entry(entry)->text()), caption) << entry.toStdString();
        for (const auto &[entry, picture] : c.pictures)
            EXPECT_EQ(shownPicture(form, entry), picture) << entry.toStdString();
        // The tray icon must be visible in every case, including those with no module entry.
        EXPECT_TRUE(form.trayIcon() && form.trayIcon()->isVisible());
        // Each case opened its own database, so its connections are closed before the next one.
        closeSessionConnections();
    }
}

TEST_F(ModuleMenuTest, DemoUserSeesHisModulesWithTheirOwnPictures)
{
    TestDatabase db {QStringLiteral("modulemenu_demo"), TestDatabase::WithDemoData};
    ASSERT_TRUE(db.isReady());
    signIn(db, QStringLiteral("MORTE"), QStringLiteral("01"));
    mainfrm form;
    form.load();
    EXPECT_EQ(visibleModuleEntries(form),
              QStringList({"mod01", "mod02", "mod03", "mod04", "mod05"}));
    for (int module = 1; module <= 5; ++module)
        EXPECT_EQ(shownPicture(form, moduleCodeText(module).prepend("mod")), module - 1);
    // Help, about and exit take the last three images, 19 to 21.
    EXPECT_EQ(shownPicture(form, "thelp"), 19);
    EXPECT_EQ(shownPicture(form, "tabo"), 20);
    EXPECT_EQ(shownPicture(form, "texit"), 21);
}

TEST_F(ModuleMenuTest, FailedQueryKeepsTheFixedEntriesAndTheTrayIcon)
{
    TestDatabase db {QStringLiteral("modulemenu_broken"), TestDatabase::WithDemoData};
    ASSERT_TRUE(db.isReady());
    // With accglb gone, the access query fails. The form must still load with its fixed entries.
    db.exec(QStringLiteral("drop table accglb"));
    signIn(db);
    // The section written here must be gone after load, which shows it is cleared even when the
    // query fails.
    writeSystemSection();

    mainfrm form;
    form.load();
    EXPECT_TRUE(form.isLoaded());
    EXPECT_EQ(visibleEntries(form), QStringList({"s1", "thelp", "tabo", "s2", "texit"}));
    ASSERT_NE(form.trayIcon(), nullptr);
    EXPECT_TRUE(form.trayIcon()->isVisible());
    EXPECT_FALSE(systemSectionExists());
}

TEST_F(ModuleMenuTest, BuildDeletesTheSystemSectionAndKeepsOtherSettings)
{
    TestDatabase db {QStringLiteral("modulemenu_settings"), TestDatabase::WithDemoData};
    ASSERT_TRUE(db.isReady());
    signIn(db);
    writeSystemSection();
    {
        auto settings = platform::userSettings(QStringLiteral("Talmeno"));
        settings->setValue(QStringLiteral("Current/LastUser"), QStringLiteral("ADMIN"));
    }
    ModuleMenuModel model = ModuleMenuModel::atDesign();
    EXPECT_TRUE(BuildModuleMenu(model));
    EXPECT_FALSE(systemSectionExists());
    auto settings = platform::userSettings(QStringLiteral("Talmeno"));
    EXPECT_EQ(settings->value(QStringLiteral("Current/LastUser")).toString(),
              QStringLiteral("ADMIN"));
    // After the build, the tag of mod07's image reads "Gestion de Activos Fijos".
    EXPECT_EQ(model.images.at(model.imageIndex("mod07")).tag,
              QStringLiteral("Gestion de Activos Fijos"));
}

TEST_F(ModuleMenuTest, ValuesAreBoundNotSpliced)
{
    TestDatabase db {QStringLiteral("modulemenu_bound"), TestDatabase::WithDemoData};
    ASSERT_TRUE(db.isReady());
    // The user name holds quotes. If it were spliced into the SQL, it would match every row, but
    // as a bound value it matches none, so no entry becomes visible.
    signIn(db, QStringLiteral("X' or '1'='1"), QStringLiteral("01"));
    ModuleMenuModel model = ModuleMenuModel::atDesign();
    EXPECT_TRUE(BuildModuleMenu(model));
    for (const ModuleEntry &entry : model.entries)
        EXPECT_FALSE(entry.visible) << entry.name.toStdString();
}
