#pragma once

#include <QPixmap>
#include <QString>

// The pictures of the information forms, drawn at run time so that they
// scale with the screen and need no files.

// The About form's scrolling banner: the suite's name and its modules.
QPixmap bannerPicture(const QSize &size);

// The vendor's logo on the support form.
QPixmap vendorLogo(const QSize &size);

// The database logo of the support form's database frame.
QPixmap databaseLogo(const QSize &size);

// A round badge with a short text, for the links to the vendor's pages.
QPixmap serviceBadge(const QString &text, const QColor &colour, const QSize &size);
