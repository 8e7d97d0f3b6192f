#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include <chrono>
#include <functional>

class QTcpSocket;

// How a wait for the server's reply ended.
enum class ReplyOutcome {
    Expected, // the expected code came; the buffer was emptied
    Refused, // a reply of class 4 or 5 came instead; it stays in the buffer
    Closed, // the connection is gone (refused, reset or closed by the server)
    TimedOut, // nothing came within 20 s, or no expected code within 50 s
};

// Waits for a reply code of the mail server while the event loop runs, so
// the program stays responsive; timers and clicks are handled meanwhile.
// Times are measured on a monotonic clock.
class ReplyWaiter
{
public:
    static constexpr int kFirstReplySeconds = 20;
    static constexpr int kReplySeconds = 50;
    // Nothing is sent once a dialogue has run this long, so that it ends,
    // its last reply and the write of the outcome included, well within the
    // ten minutes a message's claim lasts: past them another workstation
    // may take the message and mail it again.
    static constexpr int kDialogueSeconds = 480;

    // buffer receives each chunk of data that arrives on socket (the owner
    // fills it); the waiter reads and empties it.
    ReplyWaiter(QTcpSocket *socket, QByteArray *buffer);

    // How long one second of the wait rules lasts; tests shorten it.
    void setSecond(std::chrono::milliseconds second) { m_second = second; }
    std::chrono::milliseconds second() const { return m_second; }

    // Waits until the buffer begins with code. An empty buffer is given up
    // after 20 seconds; a buffer with another code after 50 seconds from the
    // start, and at once when that code refuses (class 4 or 5).
    // reply, when given, receives the expected reply before the buffer is emptied.
    ReplyOutcome WaitReply(const QByteArray &code, QByteArray *reply = nullptr);

    // Lets events run until done() holds, the connection is gone or the 20
    // seconds of a first reply have passed; returns done().
    bool waitFor(const std::function<bool()> &done);

    // The clock of one dialogue, from its connection to its end.
    void startDialogue() { m_dialogue.start(); }
    void endDialogue() { m_dialogue.invalidate(); }
    // Whether the dialogue under way has had its time and sends no more.
    bool dialogueOver() const;

private:
    bool connectionStands() const;
    void pumpUntil(qint64 deadlineMs, qint64 elapsedMs);

    QTcpSocket *m_socket;
    QByteArray *m_buffer;
    std::chrono::milliseconds m_second {1000};
    QElapsedTimer m_dialogue;
};
