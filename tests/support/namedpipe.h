#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A named pipe that notices a reader. Whatever opens it for reading is seen
// at once and let go with an empty file, so a program that should have
// refused the pipe ends instead of waiting for a writer for ever.
class NamedPipe
{
public:
    explicit NamedPipe(QString path);
    ~NamedPipe();
    NamedPipe(const NamedPipe &) = delete;
    NamedPipe &operator=(const NamedPipe &) = delete;

    bool isMade() const { return m_made; }
    QString path() const { return m_path; }
    // Something opened the pipe for reading since it was made.
    bool wasOpened() const { return m_opened; }

private:
    void watch();

    QString m_path;
    bool m_made = false;
    std::atomic<bool> m_opened {false};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
