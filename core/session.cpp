/*
 * Holds the run's three session records; resetSession empties all three.
 */
#include "core/session.h"

SysInfoRecord SysInfo;
AppParamsRecord AppParams;
ErrInfoRecord ErrInfo;

void resetSession()
{
    SysInfo = {};
    AppParams = {};
    ErrInfo = {};
}
