#pragma once

#include "core/startup.h"

class frmwait;

// The start-up steps with the program's real forms behind them.
StartupSteps programStartupSteps(frmwait *wait);
