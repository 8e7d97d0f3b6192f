#pragma once

#include <QTextStream>

struct InstallationData;

// `talbase check` on the database TLS and FTPS keys: FAIL lines for files
// that cannot serve, WARN lines for keys nothing uses. The number of FAILs.
int sayDatabaseAndUpdateTls(const InstallationData &install, QTextStream &out);
