#pragma once

// Creates the patch table unless it exists; false when the statement failed.
bool createDbpatchTable();
