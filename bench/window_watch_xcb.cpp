/*
 * Times the mapping of a process's window over one XCB connection, which the watcher owns until it
 * is destroyed. The constructor subscribes to events about the root's children, and XCB queues
 * them as they arrive. Drain() empties that queue, while WaitForMap() takes events from it and
 * asks the server for each mapped window's title and process. Drain() therefore belongs before the
 * start of the program being timed.
 */
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/window_watch.h"

namespace lumacor::bench {

namespace {

using Clock = std::chrono::steady_clock;

class XcbWindowWatch : public WindowWatch {
  public:
    explicit XcbWindowWatch(xcb_connection_t* connection)
        : connection_(connection), pidAtom_(Atom("_NET_WM_PID")) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // Without a window manager, top-level windows are children of the root, so their
        // mapping is reported to whoever listens for the root's substructure.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        // The subscription sits in XCB's output buffer until flushed; left there, the server would
        // report no mapping.
        xcb_flush(connection_);
    }
    ~XcbWindowWatch() override { xcb_disconnect(connection_); }

    void Drain() override {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            std::free(event);
        }
    }

    std::optional<Mapped> WaitForMap(pid_t pid, std::chrono::milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            // XCB's own queue is tried before the socket, because waiting for a property reply may
            // already have read events into it. The 5 ms poll bounds how late the deadline is
            // noticed.
            if (event == nullptr) {
                pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
                poll(&readable, 1, 5);
                continue;
            }
            // Taken before the property requests, so that their round trips don't lengthen the
            // measured time.
            const auto seen = Clock::now();
            // The top bit marks events sent by another client: 19 (a map notify) may arrive as
            // 147, and 147 & 0x7F is 19 again.
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            const xcb_window_t window =
                mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            std::free(event);
            if (!mapped) {
                continue;
            }
            const std::string name = Property(window, XCB_ATOM_WM_NAME);
            const std::string owner = Property(window, pidAtom_);
            std::uint32_t ownerPid = 0;
            // A missing or odd-sized property leaves the pid 0, which matches no ordinary process.
            // The bytes are copied because the string need not be aligned for a 32-bit read.
            if (owner.size() == sizeof ownerPid) {
                std::memcpy(&ownerPid, owner.data(), sizeof ownerPid);
            }
            if (ownerPid == static_cast<std::uint32_t>(pid)) {
                return Mapped{seen, name};
            }
            std::fprintf(stderr, "window watch: mapped \"%s\" of process %u, not of %d\n",
                         name.c_str(), ownerPid, static_cast<int>(pid));
        }
        return std::nullopt;
    }

  private:
    xcb_atom_t Atom(const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    // The raw value of a window's property; empty when it has none.
    std::string Property(xcb_window_t window, xcb_atom_t property) {
        // The length counts 32-bit units, so at most 1024 bytes are fetched and a longer title is
        // cut.
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        if (reply == nullptr) {
            return {};
        }
        const int bytes = xcb_get_property_value_length(reply);
        const std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                                static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        std::free(reply);
        return value;
    }

    // Must stay declared before pidAtom_, whose initializer already calls Atom() on this
    // connection.
    xcb_connection_t* connection_;
    xcb_atom_t pidAtom_;
};

}  // namespace

std::unique_ptr<WindowWatch> WindowWatch::Open() {
    if (std::getenv("DISPLAY") == nullptr) {
        return nullptr;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns an object even on failure, and that object must be disconnected too.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<XcbWindowWatch>(connection);
}

}  // namespace lumacor::bench
