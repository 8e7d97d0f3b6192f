#include "app/startupwiring.h"

#include "core/forms/frmwait.h"

StartupSteps programStartupSteps(frmwait *wait)
{
    StartupSteps steps;
    steps.showWait = [wait] {
        wait->show();
        wait->repaint();
    };
    steps.setWaitCaption = [wait](const QString &caption) { wait->setInfo(caption); };
    steps.closeWait = [wait] { wait->close(); };
    return steps;
}
