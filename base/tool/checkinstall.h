#pragma once

#include <QTextStream>

// Loads the installation data, opens the connections and says in plain words
// what is wrong. Returns 0 when everything is in order.
int checkInstallation(QTextStream &out);
