/*
 * Adds a delivery step's amount to a sysmsg row's estado through a fixed update statement per
 * step. The code is bound as the statement's only parameter, and the statement runs on DbConn1.
 */
#include "services/notify/sysmsgestado.h"

#include "base/connections.h"
#include "core/sqlexec.h"

namespace {

QString statement(EstadoStep step)
{
    switch (step) {
    case EstadoStep::Acknowledged:
        return QStringLiteral("update sysmsg set estado = estado + 1 where codigo = ?");
    case EstadoStep::Shown:
        return QStringLiteral("update sysmsg set estado = estado + 2 where codigo = ?");
    case EstadoStep::TooManyPopups:
        return QStringLiteral("update sysmsg set estado = estado + 3 where codigo = ?");
    case EstadoStep::NoAddress:
        return QStringLiteral("update sysmsg set estado = estado + 10 where codigo = ?");
    }
    // Reached only by a value outside the four steps, which gives an empty statement.
    return {};
}

} // namespace

bool raiseEstado(int codigo, EstadoStep step)
{
    return sqlExec(QString::fromLatin1(DbConn1), statement(step), {codigo});
}
