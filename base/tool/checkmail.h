#pragma once

#include "base/sysrecords.h"

#include <QTextStream>

// `talbase check` on the [Mail] keys of the secure mail: Security, User,
// Password and CaFile. Returns the number of FAIL lines written.
int checkMailKeys(const InstallationData &install, QTextStream &out);
