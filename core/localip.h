#pragma once

#include "platform/systeminfo.h"

#include <QString>

// Error number of a failed address-table read.
inline constexpr qint32 kIpTableError = -2147221504;

// The last address of a sorted table that is not loopback ("127.0"); empty
// when every row is loopback.
QString localIpFromTable(const QList<platform::Ipv4Address> &rows);

// The workstation's IP address. False, with error and description, when the
// table cannot be read or is empty; the address is then left as it was.
bool LocalIpAddress(QString *address, qint32 *error = nullptr, QString *description = nullptr);

// LocalIpAddress over a table already read: readResult is what the platform's
// table read returned (0 on success).
bool localIpFromTableRead(int readResult, const QList<platform::Ipv4Address> &rows,
                          QString *address, qint32 *error = nullptr,
                          QString *description = nullptr);
