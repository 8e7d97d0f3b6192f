/*
 * Tracks the top-level windows of an X display over its own XCB connection and stamps when a
 * process's window is mapped and first drawn. open connects, finds the root of the chosen screen,
 * subscribes to notifications of the root's children and to raw-rectangle DAMAGE on the root, then
 * seeds m_windows from the children already there. readUntil drains events into handle, which
 * keeps each window's geometry, mapped, embedded and pid state and records the first damage inside
 * m_target. waitShown and waitEmbedded are stop conditions over that state, so open must succeed
 * before either wait.
 */
#include "bench/support/xwatch.h"

#include "bench/support/benchenv.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Owns one XCB reply and frees it with free when the scope ends; a null p is harmless, since
// free(nullptr) does nothing.
template<typename T> struct Reply
{
    T *p;
    ~Reply() { std::free(p); }
};

// True once the child pid has ended; it stays waitable for its owner.
bool ended(pid_t pid)
{
    siginfo_t info {};
    // waitid fails once the child is gone or reaped, which counts as ended; with WNOHANG a running
    // child leaves si_pid zero, and WNOWAIT leaves an exited one for its owner to reap.
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

bool intersects(int x1, int y1, int w1, int h1, int x2, int y2, int w2, int h2)
{
    // Half-open rectangles: edges that only touch do not count, e.g. x1 0 with w1 10 against x2 10
    // fails on 10 < 10.
    return x1 < x2 + w2 && x2 < x1 + w1 && y1 < y2 + h2 && y2 < y1 + h1;
}

} // namespace

XWatch::~XWatch()
{
    if (m_conn)
        xcb_disconnect(m_conn);
}

bool XWatch::open(const QString &display)
{
    int screenNumber = 0;
    // screenNumber receives the screen named in the display string, e.g. 0 for ":1" or ":1.0".
    m_conn = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
    // xcb_connect returns an error connection rather than null, so m_conn stays set and the
    // destructor still disconnects it.
    if (xcb_connection_has_error(m_conn))
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
    // The roots iterator starts at screen 0; step it forward to the screen the display named.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;

    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(m_conn, &xcb_damage_id);
    if (!ext || !ext->present)
        return false;
    // Damage events are numbered from the extension's first_event; handle compares against this
    // base plus XCB_DAMAGE_NOTIFY.
    m_damageEvent = ext->first_event;
    // The DAMAGE protocol expects the version to be negotiated before its other requests.
    Reply<xcb_damage_query_version_reply_t> version {
        xcb_damage_query_version_reply(m_conn, xcb_damage_query_version(m_conn, 1, 1), nullptr)};
    if (!version.p)
        return false;

    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // SUBSTRUCTURE_NOTIFY on the root reports create, configure, map, unmap, reparent and destroy
    // for every child of the root; it replaces any event mask this connection had set there.
    xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
    // Every drawing on the screen, window by window, reported as it happens.
    m_damage = xcb_generate_id(m_conn);
    // Raw rectangles send one event per drawn area with no DamageSubtract needed; areas are in
    // root coordinates, the same as the child geometry from create and configure events.
    xcb_damage_create(m_conn, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);

    // The windows already there.
    Reply<xcb_query_tree_reply_t> tree {
        xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr)};
    if (!tree.p)
        return false;
    const xcb_window_t *children = xcb_query_tree_children(tree.p);
    // Windows found here get only a pid: geometry stays zero and mapped false until a later
    // configure or map event updates them.
    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i)
        m_windows[children[i]].pid = windowPid(children[i]);
    return true;
}

pid_t XWatch::windowPid(std::uint32_t window)
{
    static const char name[] = "_NET_WM_PID";
    Reply<xcb_intern_atom_reply_t> atom {
        xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, sizeof name - 1, name), nullptr)};
    if (!atom.p)
        return -1;
    Reply<xcb_get_property_reply_t> prop {xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, window, atom.p->atom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr)};
    // Exactly one 32-bit CARDINAL is accepted; a missing property or one of another type gives no
    // 4-byte value, and so -1.
    if (!prop.p || xcb_get_property_value_length(prop.p) != 4)
        return -1;
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(prop.p), 4);
    return pid_t(pid);
}

void XWatch::handle(const xcb_generic_event_t *event, std::int64_t now)
{
    // Masking with 0x7f drops the bit that marks events sent by another client.
    const int type = event->response_type & 0x7f;
    if (type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
        const auto *e = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
        const auto target = m_windows.find(m_target);
        // Only the first damage after waitShown resets m_targetDrawnNs is kept, and only once the
        // target is mapped and its geometry is known.
        if (m_targetDrawnNs == 0 && target != m_windows.end() && target->second.mapped) {
            const Window &w = target->second;
            if (intersects(e->area.x, e->area.y, e->area.width, e->area.height, w.x, w.y, w.width,
                           w.height))
                m_targetDrawnNs = now;
        }
        return;
    }
    switch (type) {
    case XCB_CREATE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_create_notify_event_t *>(event);
        // Only direct children of the root are tracked; a repeated id replaces the old entry,
        // resetting pid to -1 and mapped to false.
        if (e->parent == m_root)
            m_windows[e->window] = Window {e->x, e->y, e->width, e->height};
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        const auto it = m_windows.find(e->window);
        if (it != m_windows.end()) {
            it->second.x = e->x;
            it->second.y = e->y;
            it->second.width = e->width;
            it->second.height = e->height;
        }
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        const auto it = m_windows.find(e->window);
        if (it != m_windows.end()) {
            it->second.mapped = true;
            it->second.mappedNs = now;
            // Set before the map by any Qt window; asked now, while it still exists.
            if (it->second.pid < 0)
                it->second.pid = windowPid(e->window);
            // try_emplace keeps the first map time per pid; later maps of the same process leave
            // it alone.
            m_firstMappedNs.try_emplace(it->second.pid, now);
        }
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        const auto it = m_windows.find(e->window);
        if (it != m_windows.end())
            it->second.mapped = false;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        const auto it = m_windows.find(e->window);
        // A window moved under another parent stays in m_windows, marked embedded, for
        // waitEmbedded to find.
        if (it != m_windows.end() && e->parent != m_root) {
            if (it->second.pid < 0)
                it->second.pid = windowPid(e->window);
            it->second.embedded = true;
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        // Erasing an id never tracked does nothing.
        m_windows.erase(e->window);
        break;
    }
    default:
        break;
    }
}

template<typename Stop> bool XWatch::readUntil(int timeoutMs, pid_t pid, Stop stop)
{
    const std::int64_t deadline = monotonicNs() + std::int64_t(timeoutMs) * 1000000;
    while (!interrupted) {
        // Every queued event is handled before stop is asked, so a draw read together with the
        // process's exit still counts.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_conn)) {
            handle(event, monotonicNs());
            std::free(event);
            if (stop())
                return true;
        }
        // Checked only after the queue is empty: a lost connection, the deadline or the process's
        // end each stop the wait with false.
        if (xcb_connection_has_error(m_conn) || monotonicNs() > deadline || ended(pid))
            return false;
        pollfd fd {xcb_get_file_descriptor(m_conn), POLLIN, 0};
        // The 50 ms cap makes the loop recheck the deadline, the process and interrupted even when
        // no event arrives.
        poll(&fd, 1, 50);
    }
    return false;
}

bool XWatch::waitShown(pid_t pid, int width, int height, int timeoutMs, Shown *shown)
{
    // Each wait starts with no target and no draw, so a draw seen in an earlier wait is not
    // reused.
    m_target = 0;
    m_targetDrawnNs = 0;
    return readUntil(timeoutMs, pid, [&] {
        if (m_target == 0) {
            // The loop does not break, so among several matching windows the one with the highest
            // id becomes the target; once chosen it is not searched again.
            for (const auto &[id, w] : m_windows) {
                if (w.mapped && w.pid == pid && w.width == width && w.height == height)
                    m_target = id;
            }
        }
        if (m_targetDrawnNs == 0)
            return false;
        const Window &w = m_windows[m_target];
        *shown = Shown {m_firstMappedNs[pid], w.mappedNs, m_targetDrawnNs, w.x, w.y};
        return true;
    });
}

bool XWatch::waitEmbedded(pid_t pid, int timeoutMs)
{
    const auto found = [&] {
        for (const auto &[id, w] : m_windows) {
            if (w.embedded && w.pid == pid)
                return true;
        }
        return false;
    };
    // State already seen is checked first, so an embedding that happened before this call returns
    // true without reading events.
    return found() || readUntil(timeoutMs, pid, found);
}

QString XWatch::describe() const
{
    QString text;
    for (const auto &[id, w] : m_windows) {
        // One line per window, e.g. "  window 0x400001 pid 123 640x480+10+20 mapped", with each
        // flag left out when false.
        text += QStringLiteral("  window 0x%1 pid %2 %3x%4+%5+%6%7%8\n")
                    .arg(id, 0, 16)
                    .arg(w.pid)
                    .arg(w.width)
                    .arg(w.height)
                    .arg(w.x)
                    .arg(w.y)
                    .arg(w.mapped ? QStringLiteral(" mapped") : QString())
                    .arg(w.embedded ? QStringLiteral(" embedded") : QString());
    }
    return text;
}

} // namespace bench
