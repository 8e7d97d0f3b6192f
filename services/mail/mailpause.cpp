/*
 * start stores the begin and end of a pause from the injected clock; active compares a fresh
 * reading against both.
 */
#include "services/mail/mailpause.h"

QDateTime MailPause::start()
{
    m_started = m_clock();
    m_until = m_started.addSecs(qint64(kMinutes) * 60);
    return m_until;
}

bool MailPause::active(QDateTime *until) const
{
    if (!m_until.isValid())
        return false;
    const QDateTime now = m_clock();
    if (until)
        *until = m_until;
    return now >= m_started && now < m_until;
}
