#pragma once

#include <QIcon>
#include <QPixmap>

// The 16 x 16 pictures of the main form's image list, in index order (0..21):
// modules 01..18, module 00, help, About, exit. Drawn, not loaded, so the
// program carries no image files.
QPixmap menuPicture(int index);

// The program's own icon, also the tray icon: the application's window icon
// once that is set.
QIcon applicationIcon();
