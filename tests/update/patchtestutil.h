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
// Its hostile twin on the same root and account: a download named in the
// rules misbehaves. Each rule is "REMOTE MODE [ARG]", MODE one of
//   endless        bytes without end (no file needed; SIZE is refused)
//   drip RATE      the file at RATE bytes a second
//   half-silent    half the file, then nothing, both connections held open
//   half-abort     half the file, then the data connection closes (426)
// Names without a rule are served as the plain server serves them.
QString hostileFtpServer();
bool setHostileRules(const QStringList &rules);
QString ftpRoot();
QString ftpUser();
QString ftpPassword();
// Writes (or, with a null data, removes) ROOT/relative.
bool putFtpFile(const QString &relative, const QByteArray &data);
// Empties ROOT/v7 and drops the hostile twin's rules.
void clearFtpFolder();
// Random bytes: a chunk lost, doubled or out of place in a transfer shows.
QByteArray randomBytes(qsizetype size);
// Whether libcurl is mapped into this process; asks without loading it.
bool curlMapped();

} // namespace patchtest
