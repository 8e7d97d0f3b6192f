#include "update/peversion.h"

#include "update/bytereader.h"

#include <QStringList>

namespace {

constexpr quint16 kDosMagic = 0x5A4D; // "MZ"
constexpr quint32 kPeSignature = 0x00004550; // "PE\0\0"
constexpr quint16 kPe32Magic = 0x10B;
constexpr quint16 kPe32PlusMagic = 0x20B;
constexpr quint32 kResourceDirectory = 2;
constexpr quint32 kRtVersion = 16;
constexpr quint32 kVsVersionInfoId = 1;
constexpr quint32 kHighBit = 0x80000000u;
constexpr int kMaxValueChars = 255;
// A version resource is one block, whose length is a 16-bit field.
constexpr quint64 kMaxResourceBytes = 0xFFFF;

quint64 align4(quint64 offset)
{
    return (offset + 3) & ~quint64(3);
}

// Maps relative virtual addresses of the image to file offsets.
class Sections
{
public:
    // The headers that lie inside the file are read once; a lookup that
    // gets past them finds nothing.
    Sections(ByteReader &file, quint64 table, quint16 count)
        : m_file(file)
        , m_count(count)
    {
        if (file.has(table, 0)) {
            const quint64 whole = qMin<quint64>(count, (file.size() - table) / kHeaderSize);
            m_headers = file.bytes(table, whole * kHeaderSize).value_or(QByteArray());
        }
    }

    // The file offset of [rva, rva + length), when it lies inside one
    // section's raw data.
    std::optional<quint64> offsetOf(quint64 rva, quint64 length)
    {
        ByteReader headers(m_headers);
        for (quint16 i = 0; i < m_count; ++i) {
            const quint64 header = quint64(i) * kHeaderSize;
            const auto virtualAddress = headers.u32(header + 12);
            const auto rawSize = headers.u32(header + 16);
            const auto rawPointer = headers.u32(header + 20);
            if (!virtualAddress || !rawSize || !rawPointer)
                return std::nullopt;
            if (rva < *virtualAddress || rva - *virtualAddress > *rawSize
                || length > *rawSize - (rva - *virtualAddress))
                continue;
            const quint64 offset = *rawPointer + (rva - *virtualAddress);
            if (!m_file.has(offset, length))
                return std::nullopt;
            return offset;
        }
        return std::nullopt;
    }

private:
    static constexpr quint64 kHeaderSize = 40;
    ByteReader &m_file;
    quint16 m_count;
    QByteArray m_headers;
};

// The resource tree: type, then name, then language directories.
class Resources
{
public:
    Resources(ByteReader &file, Sections &sections, quint64 rootRva)
        : m_file(file)
        , m_sections(sections)
        , m_rootRva(rootRva)
    {
    }

    // The entry of the directory at dirOffset (from the root) with the given
    // numeric id, or its first entry when id is empty. Returns its OffsetToData.
    std::optional<quint32> entry(quint32 dirOffset, std::optional<quint32> id)
    {
        const auto dir = m_sections.offsetOf(m_rootRva + dirOffset, 16);
        if (!dir)
            return std::nullopt;
        const auto named = m_file.u16(*dir + 12);
        const auto numbered = m_file.u16(*dir + 14);
        if (!named || !numbered)
            return std::nullopt;
        const quint32 count = *named + quint32(*numbered);
        const auto entries = m_sections.offsetOf(m_rootRva + dirOffset + 16, quint64(count) * 8);
        if (!entries)
            return std::nullopt;
        const auto bytes = m_file.bytes(*entries, quint64(count) * 8);
        if (!bytes)
            return std::nullopt;
        ByteReader table(*bytes);
        std::optional<quint32> first;
        for (quint32 i = 0; i < count; ++i) {
            const quint32 name = *table.u32(quint64(i) * 8);
            const quint32 data = *table.u32(quint64(i) * 8 + 4);
            if (!first)
                first = data;
            if (id && !(name & kHighBit) && name == *id)
                return data;
        }
        return id ? std::nullopt : first;
    }

    // A subdirectory's offset from the root; empty when data points at a leaf.
    static std::optional<quint32> subdirectory(std::optional<quint32> data)
    {
        if (!data || !(*data & kHighBit))
            return std::nullopt;
        return *data & ~kHighBit;
    }

    // The bytes of the version resource: type 16, id 1 (or the first name),
    // first language; no more than its first block can hold.
    std::optional<QByteArray> versionResource()
    {
        const auto names = subdirectory(entry(0, kRtVersion));
        if (!names)
            return std::nullopt;
        auto name = entry(*names, kVsVersionInfoId);
        if (!name)
            name = entry(*names, std::nullopt);
        const auto languages = subdirectory(name);
        if (!languages)
            return std::nullopt;
        const auto leaf = entry(*languages, std::nullopt);
        if (!leaf || (*leaf & kHighBit))
            return std::nullopt;
        const auto dataEntry = m_sections.offsetOf(m_rootRva + *leaf, 16);
        if (!dataEntry)
            return std::nullopt;
        const auto rva = m_file.u32(*dataEntry);
        const auto size = m_file.u32(*dataEntry + 4);
        if (!rva || !size)
            return std::nullopt;
        const auto data = m_sections.offsetOf(*rva, *size);
        if (!data)
            return std::nullopt;
        return m_file.bytes(*data, qMin<quint64>(*size, kMaxResourceBytes));
    }

private:
    ByteReader &m_file;
    Sections &m_sections;
    quint64 m_rootRva;
};

// One block of a version resource: wLength, wValueLength, wType, the key in
// UTF-16 with its NUL, the value, then child blocks, each 32-bit aligned
// from the start of the resource.
struct Block
{
    quint64 end = 0;
    QString key;
    quint64 valueStart = 0;
    quint64 valueBytes = 0;
    quint64 childrenStart = 0;
};

std::optional<Block> readBlock(ByteReader &res, quint64 start, quint64 limit)
{
    const auto length = res.u16(start);
    const auto valueLength = res.u16(start + 2);
    const auto type = res.u16(start + 4);
    if (!length || !valueLength || !type || *length < 6 || *length > limit - start)
        return std::nullopt;
    Block block;
    block.end = start + *length;
    quint64 at = start + 6;
    for (;; at += 2) {
        if (at + 2 > block.end)
            return std::nullopt; // key without its NUL
        const quint16 c = *res.u16(at);
        if (c == 0)
            break;
        block.key += QChar(c);
    }
    block.valueStart = align4(at + 2);
    // Text values count characters, binary ones bytes.
    block.valueBytes = *type == 1 ? quint64(*valueLength) * 2 : *valueLength;
    block.childrenStart = align4(block.valueStart + block.valueBytes);
    return block;
}

std::optional<Block> child(ByteReader &res, const Block &parent, const QString &key)
{
    quint64 at = parent.childrenStart;
    while (at < parent.end) {
        const auto block = readBlock(res, at, parent.end);
        if (!block)
            return std::nullopt;
        if (block->key.compare(key, Qt::CaseInsensitive) == 0)
            return block;
        at = align4(block->end); // a block is at least 6 bytes long, so this moves on
    }
    return std::nullopt;
}

std::optional<Block> path(ByteReader &res, Block block, const QStringList &keys)
{
    for (const QString &key : keys) {
        const auto next = child(res, block, key);
        if (!next)
            return std::nullopt;
        block = *next;
    }
    return block;
}

QString versionFromResource(QByteArrayView data)
{
    ByteReader res(data);
    const auto root = readBlock(res, 0, res.size());
    if (!root || root->key.compare(u"VS_VERSION_INFO", Qt::CaseInsensitive) != 0)
        return {};

    const auto translation =
        path(res, *root, {QStringLiteral("VarFileInfo"), QStringLiteral("Translation")});
    if (!translation || translation->valueBytes < 4
        || translation->valueStart + 4 > translation->end)
        return {};
    const quint16 language = *res.u16(translation->valueStart);
    const quint16 codePage = *res.u16(translation->valueStart + 2);
    const QString table = QStringLiteral("%1%2")
                              .arg(language, 4, 16, QLatin1Char('0'))
                              .arg(codePage, 4, 16, QLatin1Char('0'))
                              .toUpper();

    const auto value = path(
        res, *root, {QStringLiteral("StringFileInfo"), table, QStringLiteral("ProductVersion")});
    if (!value)
        return {};
    // Up to the terminating NUL, inside the block, at most 255 characters.
    QString text;
    for (quint64 at = value->valueStart;
         value->valueBytes > 0 && at + 2 <= value->end && text.size() < kMaxValueChars; at += 2) {
        const quint16 c = *res.u16(at);
        if (c == 0)
            break;
        text += QChar(c);
    }
    return text.trimmed();
}

} // namespace

QString peProductVersion(ByteReader &file)
{
    file.setBigEndian(false);
    if (file.u16(0) != kDosMagic)
        return {};
    const auto peOffset = file.u32(0x3C);
    if (!peOffset || file.u32(*peOffset) != kPeSignature)
        return {};
    const quint64 coff = quint64(*peOffset) + 4;
    const auto sectionCount = file.u16(coff + 2);
    const auto optionalSize = file.u16(coff + 16);
    if (!sectionCount || !optionalSize)
        return {};
    const quint64 optional = coff + 20;
    const auto magic = file.u16(optional);
    quint64 directories = 0;
    if (magic == kPe32Magic)
        directories = optional + 96;
    else if (magic == kPe32PlusMagic)
        directories = optional + 112;
    else
        return {};
    const auto directoryCount = file.u32(directories - 4);
    const quint64 resourceEntry = directories + kResourceDirectory * 8;
    if (!directoryCount || *directoryCount <= kResourceDirectory
        || resourceEntry + 8 > optional + *optionalSize)
        return {};
    const auto resourceRva = file.u32(resourceEntry);
    if (!resourceRva || *resourceRva == 0)
        return {};

    Sections sections(file, optional + *optionalSize, *sectionCount);
    const auto data = Resources(file, sections, *resourceRva).versionResource();
    return data ? versionFromResource(*data) : QString();
}

QString peProductVersion(QByteArrayView image)
{
    ByteReader file(image);
    return peProductVersion(file);
}
