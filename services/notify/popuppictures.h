#pragma once

#include <QPixmap>

// The pop-up's own pictures, drawn at run time.

// The message icon: a letter in its envelope.
QPixmap messageIconPicture(int size);

// The close button's cross.
QPixmap closeButtonPicture(int size);
