#pragma once

#include <QStringList>

// The shared tables that must exist before the program can run.
QStringList requiredTables();

// The required tables that the database of the named connection lacks.
QStringList missingTables(const QString &connection);
