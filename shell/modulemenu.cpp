/*
 * Keeps the tray menu's module entries and its image list as plain data. atDesign fills both from
 * fixed captions; BuildModuleMenu then overwrites captions, visibility and image tags from the
 * user's access rows; iconIndexForCaption picks an entry's picture by matching its caption against
 * the tags. Module numbers and two-digit codes convert both ways through moduleCodeText and
 * moduleFromCode, which both reject anything out of range. Tags have to follow the captions, since
 * the icon lookup compares the two.
 */
#include "shell/modulemenu.h"

#include "base/connections.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "platform/settingsstore.h"
#include "shell/shelllog.h"

namespace {

// Indexed by module number: entry 7 is the caption of code "07".
const char *const kDesignCaptions[kModuleCount] = {
    "Administración del Sistema",
    "Inventario y Facturacion",
    "Cuentas por Pagar",
    "Cuentas por Cobrar",
    "Contabilidad General",
    "Caja y Bancos",
    "Roles y Nómina",
    "Gestion de Activos Fijos",
    "Contribuciones Fiscales e Impuestos",
    "Importaciones y Aranceles",
    "Gestor Documental General",
    "Servicio de Gruas & Remolque",
    "Gestion de Productos y Maquila",
    "Gestion de Consultas Medicas",
    "Gestion de Produccion",
    "Gestion de IEC",
    "Salud Ocupacional",
    "Gestión de Unidad Educativa",
    "Gestión de Laboratorio Químico",
};

} // namespace

QString moduleDesignCaption(int module)
{
    if (module < 0 || module >= kModuleCount)
        return {};
    return QString::fromUtf8(kDesignCaptions[module]);
}

QString moduleCodeText(int module)
{
    if (module < 0 || module >= kModuleCount)
        return {};
    // Zero-padded to two digits: 7 gives "07", 18 gives "18".
    return QStringLiteral("%1").arg(module, 2, 10, QLatin1Char('0'));
}

int moduleFromCode(const QString &code)
{
    // Only the ASCII digits: other Unicode digits pass isDigit() but toInt()
    // reads them as 0, which would make them module "00".
    const auto asciiDigit = [](QChar c) {
        return c >= u'0' && c <= u'9';
    };
    // Exactly two characters: "7" and "007" give -1, "07" gives 7.
    if (code.size() != 2 || !asciiDigit(code.at(0)) || !asciiDigit(code.at(1)))
        return -1;
    const int module = code.toInt();
    // "19" to "99" pass the digit test but have no entry.
    return module < kModuleCount ? module : -1;
}

ModuleMenuModel ModuleMenuModel::atDesign()
{
    ModuleMenuModel model;
    for (int module = 0; module < kModuleCount; ++module) {
        model.entries[module] = {QStringLiteral("mod") + moduleCodeText(module),
                                 moduleDesignCaption(module), false};
    }
    // Images start at module 1, so image i belongs to module i+1 for i 0..17; module 0 follows at
    // index 18, then three images with no key.
    for (int module = 1; module < kModuleCount; ++module) {
        QString tag = moduleDesignCaption(module);
        // Matching compares only over the shorter length, so this blank matters only against a
        // caption longer than the design caption.
        if (module == 8)
            tag += u' '; // the designed tag carries a trailing blank
        model.images.append({QStringLiteral("mod") + moduleCodeText(module), tag});
    }
    model.images.append({QStringLiteral("mod00"), moduleDesignCaption(0)});
    // imageIndex never finds an empty key, so the tags of these three are never rewritten from the
    // database.
    model.images.append({QString(), QStringLiteral("Ayuda")});
    model.images.append({QString(), QStringLiteral("Acerca de Talmeno...")});
    model.images.append({QString(), QStringLiteral("Salida del Sistema")});
    return model;
}

int ModuleMenuModel::imageIndex(const QString &key) const
{
    for (int i = 0; i < images.size(); ++i) {
        if (!key.isEmpty() && images.at(i).key == key)
            return i;
    }
    return -1;
}

int iconIndexForCaption(const QString &caption, const QList<MenuImage> &images)
{
    for (int i = 0; i < images.size(); ++i) {
        const QString &tag = images.at(i).tag;
        if (tag.isEmpty())
            continue;
        // A shortened caption still matches: tag "Caja y Bancos" and caption "CAJA" compare over 4
        // characters, ignoring case, and match. The first such image in list order wins.
        const qsizetype n = std::min(tag.size(), caption.size());
        if (QStringView(tag).left(n).compare(QStringView(caption).left(n), Qt::CaseInsensitive)
            == 0)
            return i;
    }
    return -1;
}

void removeSystemSettings()
{
    auto settings = platform::userSettings(QStringLiteral("Talmeno"));
    settings->remove(QStringLiteral("System"));
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qCWarning(lcShell) << "cannot delete the settings section System";
}

bool BuildModuleMenu(ModuleMenuModel &menu)
{
    // Removed before the query runs, so a failed query leaves the section deleted all the same.
    removeSystemSettings();

    QSqlError error;
    QSqlQuery query = sqlSelect(QString::fromLatin1(DbConn2),
                                QStringLiteral("select m.nombre,m.codigo,m.estado from modules m, "
                                               "accglb a where a.codmod = m.codigo and a.codusr = "
                                               "? and a.codcia = ? order by m.posicion"),
                                {SysInfo.userid, SysInfo.codcia}, &error);
    if (!query.isActive()) {
        qCWarning(lcShell).noquote()
            << "the module menu keeps only its fixed entries: the module query failed:"
            << error.text();
        return false;
    }
    // Rows come in position order but each lands by its code; a later row with the same code
    // overwrites an earlier one.
    while (query.next()) {
        const QString code = query.value(1).toString();
        const int module = moduleFromCode(code);
        if (module < 0)
            continue;
        if (query.isNull(0) || query.isNull(2)) {
            qCWarning(lcShell) << "module" << code << "left out of the menu: no name or no state";
            continue;
        }
        const QString name = query.value(0).toString();
        ModuleEntry &entry = menu.entries[module];
        entry.caption = name;
        // Only a state of exactly 1 shows the entry; any other value hides it.
        entry.visible = query.value(2).toInt() == 1;
        // The image keyed by the entry's name takes the database name as its tag, so
        // iconIndexForCaption still finds the picture after the caption changes.
        const int image = menu.imageIndex(entry.name);
        if (image >= 0)
            menu.images[image].tag = name;
    }
    return true;
}
