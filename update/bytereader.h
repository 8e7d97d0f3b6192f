#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <array>
#include <functional>
#include <optional>

class QIODevice;

// Reads integers and byte ranges out of untrusted data: bytes in memory, or
// an open file read a piece at a time. Every read is checked against the
// end, with 64-bit offsets, so no header field can point outside the data.
// A file is never mapped: one that shrinks while it is read (a file of the
// shared folder copied over by another workstation) only makes the reads
// past its new end fail, as reads past the end do.
class ByteReader
{
public:
    explicit ByteReader(QByteArrayView data);
    // file: open for reading and seekable; its size is taken now.
    explicit ByteReader(QIODevice *file);
    ByteReader(const ByteReader &) = delete;
    ByteReader &operator=(const ByteReader &) = delete;

    void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }

    quint64 size() const { return m_size; }

    // True when [offset, offset + length) lies inside the data.
    bool has(quint64 offset, quint64 length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }

    std::optional<quint16> u16(quint64 offset) { return read<quint16>(offset); }
    std::optional<quint32> u32(quint64 offset) { return read<quint32>(offset); }
    std::optional<quint64> u64(quint64 offset) { return read<quint64>(offset); }

    // length bytes from offset; nothing when they are not all there.
    std::optional<QByteArray> bytes(quint64 offset, quint64 length);

    // A read inside the size taken at the start came back short: the file
    // changed or failed while it was read, and what was read may not fit
    // together.
    bool failed() const { return m_failed; }

    // The bytes the parsers asked for so far: what a file costs to look at.
    quint64 bytesRead() const { return m_bytesRead; }

    // Called after each read of the file (tests change the file there).
    void setAfterFileRead(std::function<void()> hook) { m_afterFileRead = std::move(hook); }

private:
    template<typename T> std::optional<T> read(quint64 offset)
    {
        char raw[sizeof(T)];
        if (!copy(offset, sizeof(T), raw))
            return std::nullopt;
        return m_bigEndian ? qFromBigEndian<T>(raw) : qFromLittleEndian<T>(raw);
    }
    bool copy(quint64 offset, quint64 length, char *to);
    bool readFile(quint64 offset, quint64 length, char *to);

    // A few aligned pieces of the file kept in memory: headers, tables and
    // notes lie apart, and each is read in small steps.
    static constexpr quint64 kPiece = 512;
    struct Piece
    {
        quint64 start = 0;
        QByteArray bytes; // empty: unused
    };

    QByteArrayView m_data;
    QIODevice *m_file = nullptr;
    quint64 m_size = 0;
    bool m_bigEndian = false;
    bool m_failed = false;
    quint64 m_bytesRead = 0;
    std::array<Piece, 8> m_pieces;
    size_t m_nextPiece = 0;
    std::function<void()> m_afterFileRead;
};
