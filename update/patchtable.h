#pragma once

#include <QString>

// Brings dbpatch, created as declared, to the shape the patch step relies
// on, in one additive step: InnoDB, so that the marks of the rows commit or
// roll back with their effects, the audit rows and the version; db_cmd wide
// enough for the encoded form of the longest record; an index on (codigo,
// posupd), without which marking a row reads the whole table; a primary key
// (a column idpatch of its own), without which a cluster does not replicate it. False (and
// logged) when the server refuses; the table then serves as it is.
bool upgradeDbpatchTable();

// The width of db_cmd as the table stands (as declared when it cannot be read).
int dbpatchCommandWidth();

