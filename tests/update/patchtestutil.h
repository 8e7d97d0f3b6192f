#pragma once

#include "tests/support/testdb.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace patchtest {

// A dbpatch row holding record (encoded as the loader stores it).
void addPatchRow(const TestDatabase &db, const QString &codigo, const QString &posupd,
                 const QString &record, const QString &estado = QStringLiteral("A"));

// estado of the rows of codigo.posupd, in table order.
QStringList rowStates(const TestDatabase &db, const QString &codigo, const QString &posupd);

// The harness's FTP server.
QString ftpServer(); // "127.0.0.1:PORT"
// Its throttled twin on the same root and account: 256 KiB/s.
QString slowFtpServer();
QString ftpRoot();
QString ftpUser();
QString ftpPassword();
// Writes (or, with a null data, removes) ROOT/relative.
bool putFtpFile(const QString &relative, const QByteArray &data);
// Empties ROOT/v7.
void clearFtpFolder();
// Random bytes: a chunk lost, doubled or out of place in a transfer shows.
QByteArray randomBytes(qsizetype size);

} // namespace patchtest
