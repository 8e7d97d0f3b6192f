#include "tests/support/namedpipe.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NamedPipe::NamedPipe(QString path)
    : m_path(std::move(path))
{
    m_made = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
    if (m_made)
        m_thread = std::thread([this] { watch(); });
}

NamedPipe::~NamedPipe()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_made)
        ::unlink(QFile::encodeName(m_path).constData());
}

void NamedPipe::watch()
{
    const QByteArray name = QFile::encodeName(m_path);
    while (!m_stop) {
        // Without a reader this open fails at once; with one it succeeds,
        // and closing it ends the reader's file.
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            m_opened = true;
            ::close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
