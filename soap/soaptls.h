#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// The longest CA file read: a bundle of every public CA is a few hundred KiB.
inline constexpr qint64 kSoapMaxCaFileBytes = 4 * 1024 * 1024;

// The certificates of a PEM file; false, with error saying why, when the
// file is missing, unreadable, longer than kSoapMaxCaFileBytes or holds no
// PEM certificate.
bool SoapReadCaFile(const QString &path, QList<QSslCertificate> *certificates, QString *error);

// The TLS settings of an https call: the system's CAs, plus those of caFile
// when one is named; the peer's certificate and host name always checked.
// False, with error, when caFile cannot be used.
bool SoapTlsConfiguration(const QString &caFile, QSslConfiguration *configuration, QString *error);
