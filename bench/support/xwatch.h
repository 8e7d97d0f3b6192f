#pragma once

// Watches the X server as a client of its own: which top-level windows
// appear, which are mapped and embedded (tray icons), and when anything is
// drawn on the screen (the DAMAGE extension on the root window, set up
// before the watched program starts, so no first paint can be missed).

#include <QString>

#include <xcb/xcb.h>

#include <sys/types.h>

#include <cstdint>
#include <map>

namespace bench {

class XWatch
{
public:
    ~XWatch();
    bool open(const QString &display);

    struct Shown
    {
        std::int64_t firstMappedNs = 0; // the process's first window mapped, any size
        std::int64_t mappedNs = 0; // MapNotify read
        std::int64_t drawnNs = 0; // first drawing inside the window after its map
        int x = 0, y = 0;
    };
    // Waits for a top-level window of pid with the given size to be mapped
    // and drawn. False on time-out or when the process ends.
    bool waitShown(pid_t pid, int width, int height, int timeoutMs, Shown *shown);
    // Waits until a window of pid is embedded in another (the tray host
    // takes the tray icon).
    bool waitEmbedded(pid_t pid, int timeoutMs);
    // The windows seen so far, for a failure message.
    QString describe() const;

private:
    struct Window
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool mapped = false;
        bool embedded = false;
        pid_t pid = -1;
        std::int64_t mappedNs = 0;
    };
    // Reads events until stop says so or the time is up.
    template<typename Stop> bool readUntil(int timeoutMs, pid_t pid, Stop stop);
    void handle(const xcb_generic_event_t *event, std::int64_t now);
    pid_t windowPid(std::uint32_t window);

    xcb_connection_t *m_conn = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_damage = 0;
    std::uint8_t m_damageEvent = 0;
    std::map<std::uint32_t, Window> m_windows;
    std::map<pid_t, std::int64_t> m_firstMappedNs;
    // Set by handle() for the window being waited for.
    std::uint32_t m_target = 0;
    std::int64_t m_targetDrawnNs = 0;
};

} // namespace bench
