#pragma once

#include <QByteArrayView>
#include <QString>

class ByteReader;

// The descriptor text of the first note of owner "Talmeno" and type 1 in a
// SHT_NOTE section of an ELF image (32 or 64 bit, either byte order). Empty
// when the image is not ELF, carries no such note, or is malformed. The
// work is bounded whatever the file holds: each note area is looked at
// once, and only so many section headers and notes in all.
QString elfProductVersion(ByteReader &file);
QString elfProductVersion(QByteArrayView image);
