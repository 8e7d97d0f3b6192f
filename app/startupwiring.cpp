#include "app/startupwiring.h"

#include "app/backgroundhooks.h"
#include "core/forms/frmwait.h"
#include "info/talinfo.h"
#include "login/startup.h"
#include "services/notify/notificationservice.h"
#include "shell/mainfrm.h"
#include "update/dbupdate.h"
#include "update/patchretry.h"
#include "update/selfupdate.h"

#include <memory>

StartupSteps programStartupSteps(frmwait *wait)
{
    StartupSteps steps;
    steps.showWait = [wait] {
        wait->show();
        wait->repaint();
    };
    steps.setWaitCaption = [wait](const QString &caption) { wait->setInfo(caption); };
    steps.closeWait = [wait] { wait->close(); };
    // The login form lives from its load (step 16) until it is shown and left (step 20).
    auto login = std::make_shared<std::unique_ptr<startup>>();
    steps.loadLogin = [login] { *login = std::make_unique<startup>(); };
    steps.showLogin = [login] {
        if (!*login)
            *login = std::make_unique<startup>();
        const bool signedIn = (*login)->run();
        login->reset();
        return signedIn;
    };
    // Before the login: a newer version of the core files is prepared for installing.
    steps.selfUpdateFtp = [] { updsysftp(); };
    steps.selfUpdateDir = [] { updsysdir(); };
    // Step 21: new patch files from the update server, then the waiting rows.
    // Skipped while another workstation patches: then tried again in the
    // session, so a database is not left half patched until the next start.
    auto patchSkipped = std::make_shared<bool>(false);
    steps.patchStep = [patchSkipped](QString *description) {
        return upddb(description, patchSkipped.get());
    };
    // The main form lives from here until the confirmed exit unloads it.
    steps.loadMainForm = [patchSkipped] {
        MainFormHooks hooks;
        hooks.showAbout = [] { TalInfo::showAbout(); };
        hooks.notificacionesTick = notificacionesTick();
        auto formCell = std::make_shared<QPointer<mainfrm>>();
        addForwardingAndFeedHooks(hooks, formCell);
        auto *form = new mainfrm(hooks);
        *formCell = form;
        QObject::connect(form, &mainfrm::unloaded, form, &QObject::deleteLater);
        form->load();
        if (*patchSkipped)
            new PatchStepRetry(form);
    };
    return steps;
}
