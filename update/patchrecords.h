#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <functional>

class QIODevice;

// The record format shared by the patch catalogue and the patch files:
// records end with ";" (kept), CR and LF are dropped wherever they stand but
// count towards the 800-byte limit, and the 801st byte of a record, a NUL or
// the end of the file ends the reading of the whole file. A last record
// without ";" is dropped.
inline constexpr int kPatchRecordLimit = 800;

enum class PatchReadEnd {
    EndOfFile, // the file ended (or held a NUL)
    TooLong, // a record passed the limit
    Stopped, // the record handler asked to stop
    ReadError, // the device failed
};

// Reads records from device, calling onRecord for each complete one; a false
// from onRecord stops the reading. Reads in blocks: the outcome is the one of
// reading byte by byte. pump, when given, runs between records now and then
// so that a window stays painted.
PatchReadEnd readPatchRecords(QIODevice &device,
                              const std::function<bool(const QByteArray &record)> &onRecord,
                              const std::function<void()> &pump = {});

// All records of bytes, in order; end tells why the reading ended.
QList<QByteArray> splitPatchRecords(const QByteArray &bytes, PatchReadEnd *end = nullptr);

// The text of a record: UTF-8 when the bytes are valid UTF-8, else the
// 8-bit (Latin-1) text that older patch files are written in.
QString recordText(const QByteArray &record);

// One entry of the catalogue "dbcab.db": fixed columns 1-7, 8-15, 16-22.
struct CatalogueEntry
{
    QString code; // patch code, e.g. "7.01.06"
    QString date; // yyyymmdd
    QString name; // patch file "v7/" + name + ".qry"
};
CatalogueEntry catalogueEntry(const QString &record);

// True when a patch with code is newer than the database version: the first
// seven characters of version sort before code by character codes.
bool isNewerPatch(const QString &databaseVersion, const QString &code);

// The date of an 8-character "yyyymmdd"; an invalid date when the text gives
// none (wrong length, not digits, or a day that does not exist).
QDate ymdtodate(const QString &yyyymmdd);
