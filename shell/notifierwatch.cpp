/*
 * Probes the session bus's StatusNotifier watcher with asynchronous calls, so a watcher that owns
 * its name but never replies costs only a chosen deadline. ask sends two calls at once, callDone
 * counts them down and folds their errors into one Answer, and askAndWait runs a private event
 * loop around ask. Separately, a service watcher made in the constructor reports the name
 * appearing and vanishing.
 */
#include "shell/notifierwatch.h"

#include "shell/shelllog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

NotifierWatch::NotifierWatch(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus no service watcher is made, so watcherGone and watcherBack never fire.
    if (!bus.isConnected())
        return;
    // The bus itself tells when the name changes hands; the panel is never asked.
    auto *names = new QDBusServiceWatcher(kWatcher, bus,
                                          QDBusServiceWatcher::WatchForRegistration
                                              | QDBusServiceWatcher::WatchForUnregistration,
                                          this);
    connect(names, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        qCInfo(lcShell) << "the StatusNotifier watcher left the session bus";
        emit watcherGone();
    });
    connect(names, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        qCInfo(lcShell) << "a StatusNotifier watcher came on the session bus";
        emit watcherBack();
    });
}

NotifierWatch::~NotifierWatch() = default;

void NotifierWatch::ask(int deadlineMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Posted rather than emitted, so answered comes from the event loop after ask returns,
        // once askAndWait's handler is connected.
        QTimer::singleShot(0, this, [this] { emit answered(Answer::NoBus); });
        return;
    }
    // An open question absorbs this one: its single answered serves both callers, and the flags
    // are left as they are.
    if (m_pending > 0)
        return;
    m_silent = false;
    m_absent = false;
    QDBusMessage describe = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    QDBusMessage host = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    host.setArguments({kWatcher, QStringLiteral("IsStatusNotifierHostRegistered")});
    for (const QDBusMessage &message : {describe, host}) {
        ++m_pending;
        auto *call = new QDBusPendingCallWatcher(bus.asyncCall(message, deadlineMs), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, &NotifierWatch::callDone);
    }
}

void NotifierWatch::callDone(QDBusPendingCallWatcher *call)
{
    // Deleted later because this watcher is the sender of the signal being handled.
    call->deleteLater();
    if (call->isError()) {
        switch (call->error().type()) {
        case QDBusError::ServiceUnknown:
            m_absent = true;
            break;
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            m_silent = true;
            break;
        default: // an answer all the same, if not the one asked for
            break;
        }
    }
    if (--m_pending > 0)
        return;
    // Silence outweighs absence and absence outweighs an answer: a timed-out Introspect with a
    // ServiceUnknown Get gives Silent.
    const Answer answer = m_silent ? Answer::Silent : m_absent ? Answer::Absent : Answer::Answered;
    emit answered(answer);
}

NotifierWatch::Answer NotifierWatch::askAndWait(int deadlineMs)
{
    QEventLoop wait;
    // Stays Silent when the guard timer ends the loop before any answer.
    Answer result = Answer::Silent;
    // The object may be destroyed while the nested loop runs; its connection then goes with it and
    // must not be touched.
    const QPointer<NotifierWatch> alive(this);
    const auto connection =
        connect(this, &NotifierWatch::answered, &wait, [&wait, &result](Answer answer) {
            result = answer;
            wait.quit();
        });
    // The bus ends each call at its deadline; this is only a guard.
    QTimer::singleShot(deadlineMs + 1000, &wait, &QEventLoop::quit);
    ask(deadlineMs);
    wait.exec();
    if (alive)
        disconnect(connection);
    return result;
}
