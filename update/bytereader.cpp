/*
 * Serves bounds-checked byte ranges from an in-memory view or from a device. For a device, a read
 * that fits inside one piece aligned to kPiece is served from a small ring of cached pieces. Any
 * other read goes straight to the device. Every accepted read adds to m_bytesRead, and a failed
 * device read sets m_failed.
 */
#include "update/bytereader.h"

#include <QIODevice>

#include <cstring>

ByteReader::ByteReader(QByteArrayView data)
    : m_data(data)
    , m_size(quint64(data.size()))
{
}

ByteReader::ByteReader(QIODevice *file)
    : m_file(file)
    , m_size(quint64(qMax<qint64>(file->size(), 0)))
{
}

std::optional<QByteArray> ByteReader::bytes(quint64 offset, quint64 length)
{
    if (!has(offset, length))
        return std::nullopt;
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (!copy(offset, length, out.data()))
        return std::nullopt;
    return out;
}

bool ByteReader::copy(quint64 offset, quint64 length, char *to)
{
    if (!has(offset, length))
        return false;
    // Counts requested bytes, whether they come from memory, the cache or the device.
    m_bytesRead += length;
    if (!m_file) {
        std::memcpy(to, m_data.data() + offset, size_t(length));
        return true;
    }
    // start is offset rounded down to a piece boundary.
    const quint64 start = offset / kPiece * kPiece;
    // Reads that cross a piece's end, or are larger, go to the file as they are.
    if (offset + length > start + kPiece)
        return readFile(offset, length, to);
    for (const Piece &piece : m_pieces) {
        if (!piece.bytes.isEmpty() && piece.start == start) {
            std::memcpy(to, piece.bytes.constData() + (offset - start), size_t(length));
            return true;
        }
    }
    // No cached piece matched, so the slot after the one filled last is reused, in round-robin
    // order.
    Piece &piece = m_pieces[m_nextPiece];
    m_nextPiece = (m_nextPiece + 1) % m_pieces.size();
    piece.start = start;
    // The last piece is shorter when the data ends before a full piece.
    piece.bytes.resize(qsizetype(qMin(kPiece, m_size - start)));
    if (!readFile(start, quint64(piece.bytes.size()), piece.bytes.data())) {
        // An empty piece never matches the cache lookup, so the next request for this range reads
        // the device again.
        piece.bytes.clear();
        return false;
    }
    std::memcpy(to, piece.bytes.constData() + (offset - start), size_t(length));
    return true;
}

bool ByteReader::readFile(quint64 offset, quint64 length, char *to)
{
    const bool whole =
        m_file->seek(qint64(offset)) && m_file->read(to, qint64(length)) == qint64(length);
    // m_afterFileRead runs after every device read, whether or not it succeeded.
    if (m_afterFileRead)
        m_afterFileRead();
    if (!whole)
        m_failed = true;
    return whole;
}
