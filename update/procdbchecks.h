#pragma once

// What the patch procedure asks of the server and of a command before it
// lets its bookkeeping wait for later statements.

#include <QString>

namespace patchrun {

// What the run writes besides the patch commands, and whether it is
// transactional: only then can those writes wait for a later statement and
// still commit or vanish with the effects they describe.
struct TableShapes
{
    bool auditTransactional = false;
    bool bookkeepingTransactional = false; // usrlog, dbpatch and gblpar
};

TableShapes tableShapes();

// Whether a trigger or stored routine names one of the run's own tables:
// a plain DML command could then write or read them from inside, ahead of
// what the run keeps back. True when the server does not say.
bool serverCodeNamesOwnTables();

// A command that may add such code.
bool mayAddServerCode(const QString &command);

// Whether a patch command surely neither commits implicitly nor touches what
// the run keeps back: a single INSERT, UPDATE, DELETE or REPLACE that names
// none of the run's own tables. Anything else may commit.
bool keepsTransaction(const QString &command);

// An error answer does not say whether the server took the whole
// transaction back with the statement (a deadlock does): ask.
bool transactionGone();

} // namespace patchrun
