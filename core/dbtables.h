#pragma once

class QSqlError;

// Creates the patch table unless it exists; false when the statement failed
// (error, when given, receives why).
bool createDbpatchTable(QSqlError *error = nullptr);
