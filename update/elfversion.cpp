#include "update/elfversion.h"

#include "update/bytereader.h"

namespace {

constexpr quint32 kShtNote = 7;
constexpr quint32 kVersionNoteType = 1;
constexpr char kOwner[] = "Talmeno"; // with its NUL: the note's name size is 8
constexpr int kMaxVersionChars = 255;

// Where the fields of the ELF header and of a section header lie for one class.
struct Layout
{
    quint64 shoff, shentsize, shnum; // in the ELF header
    quint64 minEntrySize; // of a section header
    quint64 type, offset, size, align; // in a section header
    bool wide; // 64-bit offsets and sizes
};

constexpr Layout kElf32 {0x20, 0x2E, 0x30, 40, 4, 16, 20, 32, false};
constexpr Layout kElf64 {0x28, 0x3A, 0x3C, 64, 4, 24, 32, 48, true};

std::optional<quint64> word(const ByteReader &file, const Layout &layout, quint64 offset)
{
    if (layout.wide)
        return file.u64(offset);
    const auto value = file.u32(offset);
    return value ? std::optional<quint64>(*value) : std::nullopt;
}

// The version text of the first matching note in one note section's bytes.
std::optional<QString> versionNote(const ByteReader &file, quint64 start, quint64 size,
                                   quint64 alignment)
{
    const auto pad = [alignment](quint64 n) {
        return (n + alignment - 1) & ~(alignment - 1);
    };
    const quint64 end = start + size;
    quint64 at = start;
    while (end - at >= 12) {
        const quint64 nameSize = *file.u32(at);
        const quint64 descriptorSize = *file.u32(at + 4);
        const quint32 type = *file.u32(at + 8);
        const quint64 name = at + 12;
        if (pad(nameSize) > end - name)
            return std::nullopt;
        const quint64 descriptor = name + pad(nameSize);
        if (descriptorSize > end - descriptor)
            return std::nullopt;
        if (type == kVersionNoteType && nameSize == sizeof kOwner
            && file.bytes(name, nameSize) == QByteArrayView(kOwner, sizeof kOwner)) {
            QByteArrayView text = file.bytes(descriptor, descriptorSize);
            if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
                text = text.first(nul);
            return QString::fromUtf8(text.first(qMin<qsizetype>(text.size(), kMaxVersionChars)))
                .trimmed();
        }
        const quint64 next = descriptor + pad(descriptorSize);
        if (next > end)
            return std::nullopt;
        at = next;
    }
    return std::nullopt;
}

} // namespace

QString elfProductVersion(QByteArrayView image)
{
    const ByteReader probe(image);
    if (!probe.has(0, 16)
        || image.first(4)
            != QByteArrayView("\x7f"
                              "ELF",
                              4))
        return {};
    const char elfClass = image[4];
    const char byteOrder = image[5];
    if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2))
        return {};
    const Layout &layout = elfClass == 2 ? kElf64 : kElf32;
    const ByteReader file(image, byteOrder == 2);

    const auto tableOffset = word(file, layout, layout.shoff);
    const auto entrySize = file.u16(layout.shentsize);
    auto count = file.u16(layout.shnum).value_or(0) + quint64(0);
    if (!tableOffset || *tableOffset == 0 || !entrySize || *entrySize < layout.minEntrySize)
        return {};
    // With 0xff00 sections or more the count lives in the first section header.
    if (count == 0) {
        const auto extended = word(file, layout, *tableOffset + layout.size);
        count = extended.value_or(0);
    }
    if (!file.has(*tableOffset, 0))
        return {};
    // Only headers that lie inside the file can be read.
    count = qMin(count, (file.size() - *tableOffset) / *entrySize);

    for (quint64 i = 0; i < count; ++i) {
        const quint64 header = *tableOffset + i * *entrySize;
        if (file.u32(header + layout.type) != kShtNote)
            continue;
        const auto offset = word(file, layout, header + layout.offset);
        const auto size = word(file, layout, header + layout.size);
        const auto align = word(file, layout, header + layout.align);
        if (!offset || !size || !align || !file.has(*offset, *size))
            continue;
        // Notes are 4-byte aligned, those of 8-aligned sections 8-byte aligned.
        if (const auto text = versionNote(file, *offset, *size, *align == 8 ? 8 : 4))
            return *text;
    }
    return {};
}
