#pragma once

#include <QDateTime>

#include <functional>

// After a refused login or a certificate that fails, no mail is tried for a
// while: a provider locks an account after repeated failed logins, and a
// certificate does not mend itself in seconds.
class MailPause
{
public:
    static constexpr int kMinutes = 15;
    using Clock = std::function<QDateTime()>;

    // The wall clock unless tests give another.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Starts a pause now; returns when mail is tried again.
    QDateTime start();

    // Whether mail waits now; until, when given, receives the end of the pause.
    // A clock set back before the pause began ends it, rather than stretch it.
    bool active(QDateTime *until = nullptr) const;

private:
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
    QDateTime m_started;
    QDateTime m_until;
};
