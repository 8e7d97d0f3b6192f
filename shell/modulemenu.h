#pragma once

#include <QList>
#include <QString>

#include <array>

// One image of the main form's image list: key (may be empty) and tag. The
// tag decides which menu entries show the picture.
struct MenuImage
{
    QString key;
    QString tag;
};

// A module entry of the tray menu, mod00 to mod18.
struct ModuleEntry
{
    QString name; // "mod07"
    QString caption;
    bool visible = false;
};

constexpr int kModuleCount = 19;

// The tray menu's module entries and the image list, as data.
struct ModuleMenuModel
{
    std::array<ModuleEntry, kModuleCount> entries;
    QList<MenuImage> images; // in index order: mod01..mod18, mod00, help, about, exit

    // Captions, visibility and tags as the form is designed.
    static ModuleMenuModel atDesign();

    // Index into images of the image with this key, or -1.
    int imageIndex(const QString &key) const;
};

// The design caption of module entry 0..18.
QString moduleDesignCaption(int module);

// The two-digit code "00".."18" of an entry, or an empty text when the code
// has no entry.
QString moduleCodeText(int module);
int moduleFromCode(const QString &code); // -1 when not "00".."18"

// Which image a menu entry shows: the first in index order whose tag is not
// empty and equals the caption over the shorter of the two lengths, ignoring
// case. -1 when none matches.
int iconIndexForCaption(const QString &caption, const QList<MenuImage> &images);

// Deletes the settings section "System" of the suite's per-user settings.
void removeSystemSettings();

// Sets the module entries from the signed-in user's access rows in the
// chosen company (SysInfo.userid, SysInfo.codcia), read on DbConn2. Rows
// with an unknown code, a NULL name or a NULL state are left aside. False
// when the query failed; the model then keeps its entries as they were.
bool BuildModuleMenu(ModuleMenuModel &menu);
