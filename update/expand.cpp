/*
 * Expands a zlib stream or a gzip file into a StagedFile for target, and commits it only after the
 * whole stream has ended. formatOf reads the first two bytes to pick the format. Inflater owns the
 * zlib state. expandFile then reads the source in 64 KiB chunks and inflates each into a 64 KiB
 * buffer. It counts the output against maxBytes and writes it out, failing at the first problem
 * with a message in why.
 */
#include "update/expand.h"

#include "update/stagedfile.h"

#include <QFile>

#include <zlib.h>

namespace {

// Sets both the size of each read from the source and the size of the output buffer for one
// inflate call.
constexpr qint64 kChunk = 64 * 1024;

// Fills why when the caller gave one and returns false, so each failure is a single return.
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

enum class Format { Unknown, Zlib, Gzip };

// For example, the common zlib header 0x78 0x9c has a low nibble of 8 (deflate) and a high nibble
// of 7. 0x789c is 30876, which is 31 × 996, so it counts as Zlib.
Format formatOf(const QByteArray &head)
{
    if (head.size() < 2)
        return Format::Unknown;
    const auto b0 = quint8(head[0]);
    const auto b1 = quint8(head[1]);
    if (b0 == 0x1f && b1 == 0x8b)
        return Format::Gzip;
    // Deflate, a window of at most 32 KiB, and the header check bits.
    if ((b0 & 0x0f) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0)
        return Format::Zlib;
    return Format::Unknown;
}

class Inflater
{
public:
    explicit Inflater(Format format)
    {
        // MAX_WBITS + 16 makes zlib expect a gzip header and trailer; plain MAX_WBITS expects the
        // zlib wrapper.
        m_ok = inflateInit2(&m_stream, format == Format::Gzip ? MAX_WBITS + 16 : MAX_WBITS) == Z_OK;
    }
    // inflateEnd is called only for a stream that inflateInit2 actually set up.
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    // A copy would call inflateEnd on the same stream a second time.
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    bool ok() const { return m_ok; }
    z_stream &stream() { return m_stream; }

private:
    z_stream m_stream {};
    bool m_ok = false;
};

} // namespace

bool expandFile(const QString &source, const QString &target, bool program, qint64 maxBytes,
                QString *why, const std::function<void()> &progress)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    // peek leaves the two bytes in the device, so inflate still reads the header.
    const Format format = formatOf(in.peek(2));
    if (format == Format::Unknown)
        return fail(why, QStringLiteral("%1 is neither a zlib stream nor a gzip file").arg(source));
    Inflater inflater(format);
    if (!inflater.ok())
        return fail(why, QStringLiteral("the decompressor did not start"));
    z_stream &z = inflater.stream();

    StagedFile out(target, program);
    if (!out.open(why))
        return false;
    QByteArray input;
    QByteArray output(kChunk, Qt::Uninitialized);
    bool ended = false;
    qint64 written = 0;
    while (!ended) {
        // The buffer is refilled only after zlib has used all of it, because next_in points into
        // input and input must not change while bytes remain.
        if (z.avail_in == 0) {
            input = in.read(kChunk);
            if (input.isEmpty())
                return fail(why,
                            in.error() == QFileDevice::NoError
                                ? QStringLiteral("%1 ends before its stream does").arg(source)
                                : in.errorString());
            z.next_in = reinterpret_cast<Bytef *>(input.data());
            z.avail_in = uInt(input.size());
        }
        z.next_out = reinterpret_cast<Bytef *>(output.data());
        z.avail_out = uInt(output.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress was possible this round; the next round refills the
        // input.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return fail(why,
                        QStringLiteral("%1 is corrupt: %2")
                            .arg(source, QString::fromLatin1(z.msg ? z.msg : "bad data")));
        const qint64 produced = output.size() - qint64(z.avail_out);
        written += produced;
        // The count is checked before the write, so nothing past the limit reaches the disk. With
        // maxBytes 100, a chunk that takes written from 90 to 130 fails here.
        if (written > maxBytes)
            return fail(why,
                        QStringLiteral("%1 expands to more than %2 bytes, the most such a file "
                                       "may hold")
                            .arg(source)
                            .arg(maxBytes));
        if (out.device().write(output.constData(), produced) != produced)
            return fail(why, QStringLiteral("cannot write beside %1").arg(target));
        if (progress)
            progress();
        if (result != Z_STREAM_END)
            continue;
        // A gzip file may hold several members one after the other; anything
        // else after the end is not part of the update.
        if (z.avail_in == 0 && in.atEnd()) {
            ended = true;
        } else if (format == Format::Gzip) {
            // Joins the unused input with two bytes peeked from the file, so a gzip magic split
            // across the buffer end is still seen.
            const QByteArray rest =
                QByteArray(reinterpret_cast<const char *>(z.next_in), qsizetype(z.avail_in))
                + in.peek(2);
            if (formatOf(rest) != Format::Gzip)
                return fail(why, QStringLiteral("%1 has bytes after its end").arg(source));
            // The reset keeps gzip mode, and the remaining input goes on as the next member.
            inflateReset(&z);
        } else {
            return fail(why, QStringLiteral("%1 has bytes after its end").arg(source));
        }
    }
    return out.commit(why);
}
