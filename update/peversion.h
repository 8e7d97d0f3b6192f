#pragma once

#include <QByteArrayView>
#include <QString>

class ByteReader;

// The ProductVersion string of a PE image's version resource, found as the
// Windows version functions find it: the first "\VarFileInfo\Translation"
// entry names the "\StringFileInfo\LLLLCCCC" table to look in. Empty when
// the image is not a PE file, has no such resource, or is malformed.
QString peProductVersion(ByteReader &file);
QString peProductVersion(QByteArrayView image);
