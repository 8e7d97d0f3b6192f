/*
 * Runs the program's start-up. It loads the installation data, opens two database connections, and
 * reads the global parameters and the workstation identity. Along the way it calls the hooks of
 * StartupSteps in a fixed order until the main form is loaded. Work the login form need not wait
 * for is kept in a function-local DeferredStartup and done by finishDeferredStartup. That work is
 * the spare connections and the program work queued with deferUntilLoginDrawn. Installation data
 * that fails to load ends start-up. A database that fails to open is reported, start-up goes on
 * without it, and the spare connections are then never tried.
 */
#include "core/startup.h"

#include "base/connections.h"
#include "base/loadsysinfo.h"
#include "base/translate.h"
#include "core/auditlog.h"
#include "core/corelog.h"
#include "core/errorreport.h"
#include "core/localip.h"
#include "core/readparam.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "platform/systeminfo.h"
#include "talmeno_version.h"

#include <QDate>
#include <QScopeGuard>

#include <utility>
#include <vector>

namespace {

// An empty std::function is skipped; the arguments are forwarded to the step.
template<typename F, typename... Args>
void runStep(const F &step, Args &&...args)
{
    if (step)
        step(std::forward<Args>(args)...);
}

// Names are compared without regard to case, and any other name is ignored. When the read fails,
// the query is inactive and both fields keep their values.
void readUpdateLocations()
{
    QSqlQuery query = sqlSelect(QString::fromLatin1(DbConn2),
                                QStringLiteral("select nompar,valpar from gblpar where nompar in "
                                               "('pathup','ftpup')"));
    while (query.isActive() && query.next()) {
        const QString name = query.value(0).toString();
        if (name.compare(u"pathup", Qt::CaseInsensitive) == 0)
            AppParams.pathup = query.value(1).toString();
        else if (name.compare(u"ftpup", Qt::CaseInsensitive) == 0)
            AppParams.ftpup = query.value(1).toString();
    }
}

// Each item is read on its own. A failed read leaves its field as it was; the user and computer
// names log a warning, the address nothing.
void readWorkstationIdentity()
{
    QString text;
    if (platform::userName(&text))
        SysInfo.WinUser = CutAtNul(text);
    else
        qCWarning(lcStartup) << "cannot read the user name of the workstation";
    if (platform::computerName(&text))
        SysInfo.Computer = CutAtNul(text);
    else
        qCWarning(lcStartup) << "cannot read the computer name of the workstation";
    QString address;
    if (LocalIpAddress(&address))
        SysInfo.IPOrig = address;
}

// Start-up work the login form need not wait for.
struct DeferredStartup
{
    // Set only once the first two connections opened. finishDeferredStartup clears it, so the
    // spare connections are tried at most once.
    bool openSpareConnections = false;
    std::vector<std::function<void()>> programWork;
};

DeferredStartup &deferred()
{
    static DeferredStartup work;
    return work;
}

} // namespace

void deferUntilLoginDrawn(std::function<void()> work)
{
    deferred().programWork.push_back(std::move(work));
}

// flushKeptAudit runs on every call. The queued work is swapped out and run by the scope guard on
// each way out, after the spare connections. Work queued while it runs waits for a later call.
void finishDeferredStartup()
{
    flushKeptAudit();
    const auto runProgramWork = qScopeGuard([] {
        for (const auto &work : std::exchange(deferred().programWork, {}))
            work();
    });
    if (!std::exchange(deferred().openSpareConnections, false))
        return;
    // Saved and restored, so a failure of the spare connections is reported but leaves no error
    // behind for the caller.
    const ErrInfoRecord before = ErrInfo;
    if (OpenNamedConnections({QString::fromLatin1(DbConn3), QString::fromLatin1(DbConn4)}, SysInfo,
                             ErrInfo)
        != 0) {
        ErrInfo.ErrPrc = QStringLiteral("main");
        ErrInfo.ErrMod = QStringLiteral("sysinit");
        qCCritical(lcStartup).noquote()
            << "the spare database connections did not open:" << ErrInfo.ErrDesc;
        ReportError();
    }
    ErrInfo = before;
}

QString startOfDayMark(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
}

StartupOutcome Main(const StartupSteps &steps)
{
    runStep(steps.showWait);

    LoadSysInfo(QString::fromLatin1(talmeno::version::applicationCode), QStringLiteral("00"),
                SysInfo, ErrInfo);
    ErrInfo.ErrPrc = QStringLiteral("main");
    ErrInfo.ErrMod = QStringLiteral("sysinit");
    // Only this failure ends start-up: without installation data, nothing that follows can run.
    if (ErrInfo.ErrNum != 0) {
        qCCritical(lcStartup).noquote()
            << "cannot start: the installation data did not load:" << ErrInfo.ErrDesc;
        ReportError();
        return StartupOutcome::Failed;
    }
    LoadLanguage(SysInfo.LangCode);

    runStep(steps.setWaitCaption, QStringLiteral("Conectando.."));
    AppParams.AppVer = QStringLiteral("%1.%2.%3")
                           .arg(talmeno::version::major)
                           .arg(talmeno::version::minor)
                           .arg(talmeno::version::revision);

    // The two connections nothing here uses open once the login form is up.
    if (OpenNamedConnections({QString::fromLatin1(DbConn1), QString::fromLatin1(DbConn2)}, SysInfo,
                             ErrInfo)
        != 0) {
        // openSpareConnections stays false, so finishDeferredStartup does not try DbConn3 and
        // DbConn4.
        qCCritical(lcStartup).noquote()
            << "the database is not reachable; going on without it:" << ErrInfo.ErrDesc;
        ReportError();
    } else {
        deferred().openSpareConnections = true;
    }

    runStep(steps.setWaitCaption, QStringLiteral("Procesando.."));
    readGlobalParameters();

    readWorkstationIdentity();
    writeAuditLater(QStringLiteral("Login"));

    runStep(steps.loadLogin);
    readUpdateLocations();
    // InstallMode 1 or 2 takes the FTP update; every other value takes the directory update.
    if (SysInfo.InstallMode == 1 || SysInfo.InstallMode == 2)
        runStep(steps.selfUpdateFtp);
    else
        runStep(steps.selfUpdateDir);
    runStep(steps.closeWait);

    // With no login form to call it, the deferred work is done here.
    if (!steps.showLogin) {
        finishDeferredStartup();
        qCInfo(lcStartup) << "no login form in this build; start-up ends here";
        return StartupOutcome::Exit;
    }
    const bool signedIn = steps.showLogin();
    // Runs once the login form returns, whether or not a user signed in.
    finishDeferredStartup();
    if (!signedIn)
        return StartupOutcome::Exit;

    // Skipped for install modes 1, 4 and 5 and when no patch step is given. The audit row is
    // written only when the step reports an error pending.
    if (SysInfo.InstallMode != 1 && SysInfo.InstallMode != 4 && SysInfo.InstallMode != 5
        && steps.patchStep) {
        QString description;
        if (!steps.patchStep(&description))
            writeAudit(QStringLiteral("Update DB Fin ") + description);
    }

    if (!steps.loadMainForm) {
        qCInfo(lcStartup) << "no main form in this build; start-up ends here";
        return StartupOutcome::Exit;
    }
    steps.loadMainForm();
    return StartupOutcome::Running;
}

void readGlobalParameters()
{
    // One statement instead of four: the login form waits on it.
    const QStringList values = ReadParams({QStringLiteral("database"), QStringLiteral("ciucli"),
                                           QStringLiteral("mailserver"), QStringLiteral("backgnd")});
    // ReadParams is expected to return one value per name, in the order asked; at() would fail on
    // a shorter list.
    AppParams.database = values.at(0);
    AppParams.ciucli = values.at(1);
    // An empty or missing value falls back to "SEGU".
    if (AppParams.ciucli.isEmpty())
        AppParams.ciucli = QStringLiteral("SEGU");
    AppParams.fecrss = startOfDayMark(QDate::currentDate());
    AppParams.mailserver = values.at(2);
    AppParams.backgnd = values.at(3);
}
