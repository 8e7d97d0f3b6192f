#pragma once

#include <QByteArrayView>
#include <QtEndian>

#include <optional>

// Reads integers out of untrusted bytes. Every read is checked against the
// end, with 64-bit offsets, so no header field can point outside the data.
class ByteReader
{
public:
    explicit ByteReader(QByteArrayView data, bool bigEndian = false)
        : m_data(data)
        , m_bigEndian(bigEndian)
    {
    }

    quint64 size() const { return quint64(m_data.size()); }

    // True when [offset, offset + length) lies inside the data.
    bool has(quint64 offset, quint64 length) const
    {
        return offset <= size() && length <= size() - offset;
    }

    std::optional<quint16> u16(quint64 offset) const { return read<quint16>(offset); }
    std::optional<quint32> u32(quint64 offset) const { return read<quint32>(offset); }
    std::optional<quint64> u64(quint64 offset) const { return read<quint64>(offset); }

    // length bytes from offset; call only after has().
    QByteArrayView bytes(quint64 offset, quint64 length) const
    {
        return m_data.sliced(qsizetype(offset), qsizetype(length));
    }

private:
    template<typename T> std::optional<T> read(quint64 offset) const
    {
        if (!has(offset, sizeof(T)))
            return std::nullopt;
        const char *at = m_data.data() + offset;
        return m_bigEndian ? qFromBigEndian<T>(at) : qFromLittleEndian<T>(at);
    }

    QByteArrayView m_data;
    bool m_bigEndian;
};
