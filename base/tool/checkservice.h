#pragma once

#include "base/sysrecords.h"

#include <QTextStream>

// What talbase check says of the web service's TLS settings; the number of
// FAIL lines written.
int checkServiceSettings(const InstallationData &install, QTextStream &out);
