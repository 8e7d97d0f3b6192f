#pragma once

#include <QList>
#include <QString>

#include <array>

namespace platform {

using Ipv4Address = std::array<quint8, 4>;

// The name of the signed-in operating-system user; false when it cannot be read.
bool userName(QString *name);

// The workstation's computer name; false when it cannot be read.
bool computerName(QString *name);

// The workstation's IPv4 address table, sorted ascending by address.
// Returns 0 on success, otherwise a non-zero platform error number.
int ipv4AddressTable(QList<Ipv4Address> *rows);

} // namespace platform
