#include "update/elfversion.h"

#include "update/bytereader.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace {

constexpr quint32 kShtNote = 7;
constexpr quint32 kVersionNoteType = 1;
constexpr char kOwner[] = "Talmeno"; // with its NUL: the note's name size is 8
constexpr int kMaxVersionChars = 255;

// Real executables have a few dozen sections and a handful of notes; a
// crafted file must not make the reader look at more than this.
constexpr quint64 kMaxSectionHeaders = 65536;
constexpr quint64 kMaxNotes = 4096;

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

std::optional<quint64> word(ByteReader &file, const Layout &layout, quint64 offset)
{
    if (layout.wide)
        return file.u64(offset);
    const auto value = file.u32(offset);
    return value ? std::optional<quint64>(*value) : std::nullopt;
}

// The version text of the first matching note in one note section's bytes
// (which lie inside the file). Each note looked at uses one of notesLeft.
std::optional<QString> versionNote(ByteReader &file, quint64 start, quint64 size, quint64 alignment,
                                   quint64 &notesLeft)
{
    const auto pad = [alignment](quint64 n) {
        return (n + alignment - 1) & ~(alignment - 1);
    };
    const quint64 end = start + size;
    quint64 at = start;
    while (end - at >= 12 && notesLeft > 0) {
        --notesLeft;
        const auto nameSize = file.u32(at);
        const auto descriptorSize = file.u32(at + 4);
        const auto type = file.u32(at + 8);
        if (!nameSize || !descriptorSize || !type)
            return std::nullopt;
        const quint64 name = at + 12;
        if (pad(*nameSize) > end - name)
            return std::nullopt;
        const quint64 descriptor = name + pad(*nameSize);
        if (*descriptorSize > end - descriptor)
            return std::nullopt;
        if (*type == kVersionNoteType && *nameSize == sizeof kOwner
            && file.bytes(name, *nameSize) == QByteArray(kOwner, sizeof kOwner)) {
            // Only the text up to its NUL counts, and at most 255 bytes of it.
            auto text = file.bytes(descriptor, qMin<quint64>(*descriptorSize, kMaxVersionChars));
            if (!text)
                return std::nullopt;
            if (const qsizetype nul = text->indexOf('\0'); nul >= 0)
                text->truncate(nul);
            return QString::fromUtf8(*text).trimmed();
        }
        const quint64 next = descriptor + pad(*descriptorSize);
        if (next > end)
            return std::nullopt;
        at = next;
    }
    return std::nullopt;
}

} // namespace

QString elfProductVersion(ByteReader &file)
{
    const auto ident = file.bytes(0, 16);
    if (!ident
        || !ident->startsWith(QByteArrayView("\x7f"
                                             "ELF",
                                             4)))
        return {};
    const char elfClass = ident->at(4);
    const char byteOrder = ident->at(5);
    if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2))
        return {};
    const Layout &layout = elfClass == 2 ? kElf64 : kElf32;
    file.setBigEndian(byteOrder == 2);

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
    count = std::min({count, (file.size() - *tableOffset) / *entrySize, kMaxSectionHeaders});

    // Many headers may name the same notes: each area is looked at once.
    std::set<std::tuple<quint64, quint64, quint64>> seen;
    quint64 notesLeft = kMaxNotes;
    for (quint64 i = 0; i < count && notesLeft > 0; ++i) {
        const quint64 header = *tableOffset + i * *entrySize;
        if (file.u32(header + layout.type) != kShtNote)
            continue;
        const auto offset = word(file, layout, header + layout.offset);
        const auto size = word(file, layout, header + layout.size);
        const auto align = word(file, layout, header + layout.align);
        if (!offset || !size || !align || !file.has(*offset, *size))
            continue;
        // Notes are 4-byte aligned, those of 8-aligned sections 8-byte aligned.
        const quint64 alignment = *align == 8 ? 8 : 4;
        if (!seen.insert({*offset, *size, alignment}).second)
            continue;
        if (const auto text = versionNote(file, *offset, *size, alignment, notesLeft))
            return *text;
    }
    return {};
}

QString elfProductVersion(QByteArrayView image)
{
    ByteReader file(image);
    return elfProductVersion(file);
}
