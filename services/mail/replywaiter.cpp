#include "services/mail/replywaiter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace {

bool isRefusal(const QByteArray &reply)
{
    return !reply.isEmpty() && (reply.at(0) == '4' || reply.at(0) == '5');
}

} // namespace

ReplyWaiter::ReplyWaiter(QTcpSocket *socket, QByteArray *buffer)
    : m_socket(socket)
    , m_buffer(buffer)
{
}

bool ReplyWaiter::connectionStands() const
{
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
    case QAbstractSocket::ConnectedState:
        return true;
    default:
        return false;
    }
}

void ReplyWaiter::pumpUntil(qint64 deadlineMs, qint64 elapsedMs)
{
    // Runs the events that are waiting, or sleeps until the next one comes;
    // the timer makes sure one comes by the deadline. A plain loop of its own
    // would return at once after the application was asked to quit.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(static_cast<int>(qBound(qint64(1), deadlineMs - elapsedMs + 1, qint64(60000))));
    QEventLoop loop;
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool ReplyWaiter::dialogueOver() const
{
    return m_dialogue.isValid() && m_dialogue.elapsed() >= kDialogueSeconds * m_second.count();
}

bool ReplyWaiter::waitFor(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = kFirstReplySeconds * m_second.count();
    while (!done()) {
        const qint64 noted = clock.elapsed();
        if (!connectionStands() || noted > limit)
            return done();
        pumpUntil(limit, noted);
    }
    return true;
}

ReplyOutcome ReplyWaiter::WaitReply(const QByteArray &code, QByteArray *reply)
{
    QElapsedTimer clock; // monotonic: a wait across midnight or a clock change keeps its length
    clock.start();
    const qint64 firstLimit = kFirstReplySeconds * m_second.count();
    const qint64 limit = kReplySeconds * m_second.count();

    while (m_buffer->isEmpty()) {
        if (!connectionStands())
            return ReplyOutcome::Closed;
        const qint64 noted = clock.elapsed();
        if (noted > firstLimit)
            return ReplyOutcome::TimedOut;
        pumpUntil(firstLimit, noted);
    }
    while (!m_buffer->startsWith(code)) {
        if (isRefusal(*m_buffer))
            return ReplyOutcome::Refused;
        if (!connectionStands())
            return ReplyOutcome::Closed;
        const qint64 noted = clock.elapsed();
        if (noted > limit)
            return ReplyOutcome::TimedOut;
        pumpUntil(limit, noted);
    }
    if (reply)
        *reply = *m_buffer;
    m_buffer->clear();
    return ReplyOutcome::Expected;
}
