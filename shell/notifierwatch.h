#pragma once

#include <QObject>

class QDBusPendingCallWatcher;

// The desktop's StatusNotifier watcher (the D-Bus tray) as the program sees
// it without ever waiting on it. Qt asks the watcher with blocking calls when
// the first tray icon is made, and a panel that registered but never answers
// holds the program there for the bus's 25 s timeout; asked here first, such
// a panel costs only the deadline given.
class NotifierWatch : public QObject
{
    Q_OBJECT
public:
    enum class Answer {
        NoBus, // no session bus: there is no D-Bus tray to wait for
        Absent, // no watcher on the bus
        Answered, // the watcher answers calls
        Silent, // the watcher owns its name but did not answer within the deadline
    };
    Q_ENUM(Answer)

    explicit NotifierWatch(QObject *parent = nullptr);
    ~NotifierWatch() override;

    // Asks the watcher what Qt asks it (its description and whether a host is
    // registered), both at once; answered() follows within deadlineMs, from
    // the event loop. A question still open is left to run out.
    void ask(int deadlineMs);

    // ask() and waits for the answer in an event loop of its own.
    Answer askAndWait(int deadlineMs);

signals:
    void answered(NotifierWatch::Answer answer);
    // The watcher left the session bus (its panel quit or crashed) or came
    // back. Nothing is sent without a session bus.
    void watcherGone();
    void watcherBack();

private:
    void callDone(QDBusPendingCallWatcher *call);

    int m_pending = 0; // calls of the open question still unanswered
    bool m_silent = false;
    bool m_absent = false;
};
