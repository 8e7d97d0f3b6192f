/*
 * Splits patch data into records that end with ';', under a byte limit per record. A device is
 * read in 64 KiB blocks with a callback for each record, while a byte array is read into a list
 * through the same reader. Record text is decoded as UTF-8, or else as Latin-1. Helpers slice
 * catalogue records into fixed columns, compare patch codes with the database version and parse
 * yyyymmdd dates.
 */
#include "update/patchrecords.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QIODevice>
#include <QStringDecoder>

namespace {
constexpr qint64 kBlockSize = 64 * 1024;
// The pump runs at most once per 40 ms, and only right after a complete record, never in the
// middle of one.
constexpr int kPumpEveryMs = 40;
} // namespace

PatchReadEnd readPatchRecords(QIODevice &device,
                              const std::function<bool(const QByteArray &record)> &onRecord,
                              const std::function<void()> &pump)
{
    QByteArray record;
    // Reserved once to the limit, because a record never grows past it.
    record.reserve(kPatchRecordLimit);
    int counted = 0; // bytes of the current record, line breaks included
    QElapsedTimer sincePump;
    sincePump.start();
    QByteArray block;
    for (;;) {
        block.resize(kBlockSize);
        // The record in progress carries over between reads, so a record split across two blocks
        // is joined.
        const qint64 got = device.read(block.data(), kBlockSize);
        if (got < 0)
            return PatchReadEnd::ReadError;
        if (got == 0)
            return PatchReadEnd::EndOfFile;
        for (qint64 i = 0; i < got; ++i) {
            const char byte = block[i];
            // A NUL ends the whole file at once; a pending record without ';' is dropped, just as
            // at the real end.
            if (byte == '\0')
                return PatchReadEnd::EndOfFile;
            // Counting happens before the line-break test so that CR and LF use up the limit: 799
            // bytes followed by CRLF makes 801, which is TooLong.
            if (++counted > kPatchRecordLimit)
                return PatchReadEnd::TooLong;
            if (byte == '\r' || byte == '\n')
                continue;
            record.append(byte);
            if (byte != ';')
                continue;
            // A false from onRecord stops the reading before the buffer is cleared and before any
            // pump.
            if (!onRecord(record))
                return PatchReadEnd::Stopped;
            record.clear();
            counted = 0;
            if (pump && sincePump.elapsed() >= kPumpEveryMs) {
                pump();
                sincePump.restart();
            }
        }
    }
}

QList<QByteArray> splitPatchRecords(const QByteArray &bytes, PatchReadEnd *end)
{
    QList<QByteArray> records;
    // QBuffer needs a non-const array, so a copy is read; records gathered before a TooLong or a
    // NUL are still returned.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    const PatchReadEnd how = readPatchRecords(buffer, [&records](const QByteArray &record) {
        records << record;
        return true;
    });
    if (end)
        *end = how;
    return records;
}

QString recordText(const QByteArray &record)
{
    // The whole record is decoded statelessly, and a single invalid sequence switches the entire
    // record to Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(record);
    return utf8.hasError() ? QString::fromLatin1(record) : text;
}

CatalogueEntry catalogueEntry(const QString &record)
{
    // A shorter record gives short or empty columns, since mid past the end returns only what
    // remains.
    return {record.mid(0, 7), record.mid(7, 8), record.mid(15, 7)};
}

bool isNewerPatch(const QString &databaseVersion, const QString &code)
{
    // QString orders by UTF-16 code units: character codes, case-sensitive.
    return databaseVersion.left(7) < code;
}

QDate ymdtodate(const QString &yyyymmdd)
{
    if (yyyymmdd.size() != 8)
        return {};
    for (const QChar c : yyyymmdd) {
        if (c < u'0' || c > u'9')
            return {};
    }
    const int year = yyyymmdd.mid(0, 4).toInt();
    if (year < 1000) // outside what the database keeps as a DATETIME
        return {};
    // Month and day are passed on unchecked; QDate gives an invalid date when they name no real
    // day, such as month 13.
    return QDate(year, yyyymmdd.mid(4, 2).toInt(), yyyymmdd.mid(6, 2).toInt());
}
