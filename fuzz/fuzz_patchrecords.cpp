// Patch files and the patch catalogue "dbcab.db" from the update server:
// their records, read from a device that hands out pieces of any size, come
// out as reading the whole file at once gives them; then each catalogue
// entry and its date.
#include "fuzzsupport.h"

#include "update/patchrecords.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QIODevice>

#include <algorithm>

namespace {

// A device that gives at most the next piece's size at each read.
class PieceDevice : public QIODevice
{
public:
    PieceDevice(QByteArray bytes, std::vector<uint8_t> pieces)
        : m_bytes(std::move(bytes))
        , m_pieces(std::move(pieces))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 piece = m_pieces.empty() ? maxSize : 1 + m_pieces[m_next++ % m_pieces.size()];
        piece = std::min({piece, maxSize, qint64(m_bytes.size() - m_at)});
        std::copy_n(m_bytes.constData() + m_at, piece, data);
        m_at += piece;
        return piece;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    std::vector<uint8_t> m_pieces;
    size_t m_next = 0;
    qsizetype m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<uint8_t> pieces = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 8));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray bytes(rest.data(), qsizetype(rest.size()));

    PatchReadEnd whole = PatchReadEnd::ReadError;
    const QList<QByteArray> records = splitPatchRecords(bytes, &whole);
    FUZZ_CHECK(whole == PatchReadEnd::EndOfFile || whole == PatchReadEnd::TooLong);

    PieceDevice device(bytes, std::move(pieces));
    QList<QByteArray> inPieces;
    const PatchReadEnd end = readPatchRecords(device, [&inPieces](const QByteArray &record) {
        inPieces << record;
        return true;
    });
    FUZZ_CHECK(end == whole);
    FUZZ_CHECK(inPieces == records);

    QString databaseVersion;
    for (const QByteArray &record : records) {
        FUZZ_CHECK(record.endsWith(';') && record.size() <= kPatchRecordLimit);
        FUZZ_CHECK(!record.contains('\r') && !record.contains('\n') && !record.contains('\0'));
        const CatalogueEntry entry = catalogueEntry(recordText(record));
        const QDate date = ymdtodate(entry.date);
        FUZZ_CHECK(!date.isValid() || date.year() >= 1000);
        isNewerPatch(databaseVersion, entry.code);
        databaseVersion = entry.code;
    }
    return 0;
}
