#pragma once

#include <QByteArray>
#include <QPixmap>

// The image format a stored picture's first bytes announce ("png", "jpeg",
// "gif", "bmp", "ico"); empty when they announce none of these.
QByteArray announcedPictureFormat(const QByteArray &bytes);

// A picture kept in the database as file bytes. Decoded in the format its
// first bytes announce and no other, so that only that format's decoder is
// loaded (Qt's guessing loads every image plugin to ask each whether it
// knows the bytes); otherwise, or when that fails, Qt guesses. Null when
// unreadable.
QPixmap storedPicture(const QByteArray &bytes);
