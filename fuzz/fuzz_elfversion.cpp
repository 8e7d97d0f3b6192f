// The product version of a ELF image (a Linux program of the suite), read
// from memory and from a file read a piece at a time: both give the same.
#include "fuzzsupport.h"

#include "update/bytereader.h"
#include "update/elfversion.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = fuzzBytes(data, size);
    const QString fromMemory = elfProductVersion(QByteArrayView(bytes));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    ByteReader reader(&file);
    FUZZ_CHECK(elfProductVersion(reader) == fromMemory);
    return 0;
}
