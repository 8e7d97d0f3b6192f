#pragma once

#include "base/sysrecords.h"

#include <QStringList>

// Names of the four session connections.
inline constexpr char DbConn1[] = "DbConn1";
inline constexpr char DbConn2[] = "DbConn2";
inline constexpr char DbConn3[] = "DbConn3";
inline constexpr char DbConn4[] = "DbConn4";

// Seconds that opening a connection may take before the server counts as down.
inline constexpr int kConnectTimeoutSeconds = 5;

// Error number that OpenConnections leaves in ErrNum.
inline constexpr qint32 OpenConnectionsFailed = 120;

// Opens the four named QMYSQL connections with the installation's database
// settings, creating any that does not exist yet. 0 when all four are open.
qint16 OpenConnections(const QString &conn1, const QString &conn2, const QString &conn3,
                       const QString &conn4, SysInfoRecord &sys, ErrInfoRecord &err);

// Loads the database client (the QMYSQL driver and its libraries) on a
// thread of its own while the program sets up its windows. Connections
// opened later wait for it; calling it is optional.
void preloadDatabaseDriver();
// Waits until that load is over. The program calls it before it ends, also
// when it ends early: the loading thread must not outlive the application
// and the driver registry it writes into.
void finishDatabaseDriverPreload();

// The same for any of them, in the order given; stops at the first that
// fails. Lets a caller open the connections it needs now and the rest later.
qint16 OpenNamedConnections(const QStringList &names, SysInfoRecord &sys, ErrInfoRecord &err);
