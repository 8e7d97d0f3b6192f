/*
 * Drives a program on the watched virtual display: it starts the child, waits for a window of the
 * login form's size, types the password with xdotool, then waits for the tray icon and for CPU use
 * to stop. Each wait has its own 60 s limit and, on failure, prints the end of the program's log.
 */
#include "bench/support/signin.h"

#include "bench/support/loginsize.h"

#include <cstdio>

namespace bench {

namespace {

constexpr int kTimeoutMs = 60000;
// Start-up work is over when the process has used no CPU for this long.
constexpr int kQuietMs = 1500;

// Run through env, so DISPLAY points at the virtual display without changing this process's
// environment.
bool xdotool(const DemoEnvironment &env, const QStringList &args)
{
    return run(QStringLiteral("env"),
               QStringList {QStringLiteral("DISPLAY=") + env.display(), QStringLiteral("xdotool")}
                   + args);
}

bool trayUp(XWatch &watch, const QString &log, Child &child)
{
    // The icon comes first: quiet is only checked once the program is embedded, so start-up work
    // before it cannot pass as idle.
    if (!watch.waitEmbedded(child.pid(), kTimeoutMs)) {
        fail(QStringLiteral("no tray icon\n") + watch.describe(), log);
        return false;
    }
    if (!waitQuiet(child.pid(), kQuietMs, kTimeoutMs)) {
        fail(QStringLiteral("the program did not fall quiet"), log);
        return false;
    }
    return true;
}

} // namespace

bool startSignedIn(XWatch &watch, const DemoEnvironment &env, const QString &program,
                   const QString &log, Child &child)
{
    if (!child.start(program, env.environment(), log))
        return false;
    XWatch::Shown form;
    // form then holds the window's position; the pointer goes to its centre, e.g. x 100 gives 100
    // + 266 = 366.
    if (!watch.waitShown(child.pid(), kLoginWidth, kLoginHeight, kTimeoutMs, &form)) {
        fail(QStringLiteral("no login form\n") + watch.describe(), log);
        return false;
    }
    // The pointer over the form gives it the keyboard; the password field has the focus.
    const bool typed =
        xdotool(env,
                {QStringLiteral("mousemove"), QString::number(form.x + kLoginWidth / 2),
                 QString::number(form.y + kLoginHeight / 2)})
        && xdotool(env,
                   {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                    QStringLiteral("admin")})
        && xdotool(env, {QStringLiteral("key"), QStringLiteral("Return")});
    return typed && trayUp(watch, log, child);
}

bool startTray(XWatch &watch, const DemoEnvironment &env, const QString &program,
               const QString &log, Child &child)
{
    // No login form here: only the tray and quiet waits follow the start.
    return child.start(program, env.environment(), log) && trayUp(watch, log, child);
}

bool startWatchedEnvironment(DemoEnvironment &env, bool withPeer, XWatch &watch)
{
    if (!env.start(withPeer)) {
        std::fprintf(stderr, "the demo environment did not start\n");
        return false;
    }
    if (!watch.open(env.display())) {
        std::fprintf(stderr, "cannot watch the display %s (DAMAGE)\n", qPrintable(env.display()));
        return false;
    }
    return true;
}

} // namespace bench
