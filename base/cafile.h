#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// The largest CA file read: a bundle of a few hundred certificates.
inline constexpr qint64 kMaxCaFileBytes = 4 * 1024 * 1024;

// The PEM certificates of a CA file; empty, with error saying why, when the
// file is missing, no regular file, unreadable, too large or holds no PEM
// certificate.
QList<QSslCertificate> readCaFile(const QString &path, QString *error);
