#pragma once

#include <QByteArrayView>
#include <QString>

// The descriptor text of the first note of owner "Talmeno" and type 1 in a
// SHT_NOTE section of an ELF image (32 or 64 bit, either byte order). Empty
// when the image is not ELF, carries no such note, or is malformed.
QString elfProductVersion(QByteArrayView image);
