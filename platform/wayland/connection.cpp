// The layer's globals on its own queue of the toolkit's Wayland connection, and the connection's
// end as the compositor goes.
#include "platform/wayland/connection.h"

#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/common/display_words.h"
#include "platform/unix/bounded_wait.h"
#include "platform/unix/report.h"
#include "viewporter-client-protocol.h"
#include "wlr-gamma-control-unstable-v1-client-protocol.h"

namespace {

// Versions the layer speaks: damage in buffer coordinates needs the compositor's fourth, an
// output's name its fourth.
constexpr std::uint32_t kCompositorVersion = 4;
constexpr std::uint32_t kOutputVersion = 4;
constexpr std::uint32_t kSeatVersion = 5;

constexpr std::chrono::seconds kRoundtripBound{1};

// Binds at the lower of the two versions, as asking for more than was advertised is a protocol
// error that ends the whole connection, the toolkit's included. An output offered at 3 is bound at
// 3, a seat offered at 9 is bound at 5.
template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface, std::uint32_t offered,
        std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, interface, offered < wanted ? offered : wanted));
}

}  // namespace

// The handlers for the connection's objects, nested so that they reach its private members.
// SyncDone gets the address of a bool; the others that use data take it as the WaylandConnection.
struct WaylandConnection::Listeners {
    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<WaylandConnection*>(data);
        const std::string which = interface;
        // Recorded whether or not it is bound: LackingGlobals reads this list later, and needs to
        // see xdg_wm_base, which is not bound here, and a wl_compositor too old to bind.
        self->offered_.push_back(OfferedGlobal{which, version});
        if (which == wl_compositor_interface.name && !self->compositor_) {
            if (version >= kCompositorVersion)
                self->compositor_.reset(Bind<wl_compositor>(registry, name, &wl_compositor_interface, version, kCompositorVersion));
        } else if (which == wl_subcompositor_interface.name && !self->subcompositor_) {
            self->subcompositor_.reset(Bind<wl_subcompositor>(registry, name, &wl_subcompositor_interface, version, 1));
        } else if (which == wl_shm_interface.name && !self->shm_) {
            self->shm_.reset(Bind<wl_shm>(registry, name, &wl_shm_interface, version, 1));
        } else if (which == wp_viewporter_interface.name && !self->viewporter_) {
            self->viewporter_.reset(Bind<wp_viewporter>(registry, name, &wp_viewporter_interface, version, 1));
        } else if (which == zwlr_gamma_control_manager_v1_interface.name && !self->gamma_manager_) {
            self->gamma_manager_.reset(Bind<zwlr_gamma_control_manager_v1>(
                registry, name, &zwlr_gamma_control_manager_v1_interface, version, 1));
        } else if (which == wl_seat_interface.name && !self->seat_) {
            self->seat_.reset(Bind<wl_seat>(registry, name, &wl_seat_interface, version, kSeatVersion));
            wl_seat_add_listener(self->seat_.get(), &kSeat, self);
        } else if (which == wl_output_interface.name) {
            WaylandOutput& output = self->outputs_.emplace_back();
            output.name = name;
            output.output.reset(Bind<wl_output>(registry, name, &wl_output_interface, version, kOutputVersion));
            // The listener gets the connection and not the WaylandOutput: the vector may move its
            // elements when another output is added, so the handlers find theirs by the wl_output.
            wl_output_add_listener(output.output.get(), &kOutput, self);
        }
    }

    // name is the registry's number for the global. Outputs alone are followed; when another
    // global is removed, its object stays bound until Close.
    static void GlobalRemove(void* data, wl_registry*, std::uint32_t name) {
        auto* self = static_cast<WaylandConnection*>(data);
        for (auto it = self->outputs_.begin(); it != self->outputs_.end(); ++it) {
            if (it->name != name) continue;
            self->outputs_.erase(it);
            return;
        }
    }

    static WaylandOutput* Described(void* data, wl_output* output) {
        return const_cast<WaylandOutput*>(static_cast<WaylandConnection*>(data)->OutputOf(output));
    }

    static void Geometry(void* data, wl_output* output, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                         std::int32_t, const char*, const char*, std::int32_t) {
        if (WaylandOutput* described = Described(data, output)) {
            described->x = x;
            described->y = y;
        }
    }

    static void Mode(void* data, wl_output* output, std::uint32_t flags, std::int32_t width, std::int32_t height,
                     std::int32_t refresh) {
        if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
        if (WaylandOutput* described = Described(data, output)) {
            described->width = width;
            described->height = height;
            described->refresh_mhz = refresh;
        }
    }

    static void Done(void*, wl_output*) {}

    static void Scale(void* data, wl_output* output, std::int32_t factor) {
        if (WaylandOutput* described = Described(data, output)) described->scale = factor > 0 ? factor : 1;
    }

    static void Name(void* data, wl_output* output, const char* name) {
        if (WaylandOutput* described = Described(data, output)) described->connector = name;
    }
    // Words for people ("Dell Inc. U2412M (DP-1)"), which nothing of the layer's shows.
    static void Description(void*, wl_output*, const char*) {}

    // Comes again when the seat gains or loses a kind of device. Losing the keyboard clears the
    // focus but leaves focus_said_ alone, so after an earlier Enter the answer of Focus is
    // Elsewhere, not Unknown.
    static void Capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* self = static_cast<WaylandConnection*>(data);
        const bool has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        if (has_keyboard && !self->keyboard_) {
            self->keyboard_.reset(wl_seat_get_keyboard(seat));
            wl_keyboard_add_listener(self->keyboard_.get(), &kKeyboard, self);
        } else if (!has_keyboard && self->keyboard_) {
            self->keyboard_.reset();
            self->focused_ = nullptr;
        }
    }

    static void SeatName(void*, wl_seat*, const char*) {}

    // The toolkit reads keys from its own keyboard; this one is only for where the focus is.
    static void Keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); }

    static void Enter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
        auto* self = static_cast<WaylandConnection*>(data);
        self->focused_ = surface;
        self->focus_said_ = true;
    }

    static void Leave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
        auto* self = static_cast<WaylandConnection*>(data);
        self->focused_ = nullptr;
        self->focus_said_ = true;
    }

    // Empty but needed: libwayland aborts the program when an event comes for a null entry of a
    // listener.
    static void Key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void Modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t) {}
    static void RepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

    static void SyncDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }

    // Entries stand in the order of the protocol's events, which libwayland calls by number.
    // Raising kOutputVersion or kSeatVersion calls for handlers of whatever events the newer
    // version adds.
    static constexpr wl_registry_listener kRegistry{Global, GlobalRemove};
    static constexpr wl_output_listener kOutput{Geometry, Mode, Done, Scale, Name, Description};
    static constexpr wl_seat_listener kSeat{Capabilities, SeatName};
    static constexpr wl_keyboard_listener kKeyboard{Keymap, Enter, Leave, Key, Modifiers, RepeatInfo};
    static constexpr wl_callback_listener kSync{SyncDone};
};

WaylandConnection::WaylandConnection() = default;

WaylandConnection::~WaylandConnection() { Close(); }

// Closes an earlier connection first, so it can be called again. A failure after display_ is set
// goes through Close too, so the object ends up either open or holding nothing.
Status WaylandConnection::Open(wl_display* display) {
    Close();
    if (!display) return Status{DDERR_GENERIC, "could not use the Wayland compositor: the window has no connection to it"};
    display_ = display;
    queue_.reset(wl_display_create_queue(display_));
    wrapper_.reset(static_cast<wl_display*>(wl_proxy_create_wrapper(display_)));
    if (!queue_ || !wrapper_) {
        Close();
        return Status{DDERR_OUTOFMEMORY, "could not use the Wayland compositor: out of memory"};
    }
    // Set on the wrapper, so that the toolkit's wl_display keeps its own queue, and before the
    // registry is made: a new object inherits the queue of the one it is made from, down to the
    // outputs, the seat and the keyboard.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_.get()), queue_.get());
    registry_.reset(wl_display_get_registry(wrapper_.get()));
    wl_registry_add_listener(registry_.get(), &Listeners::kRegistry, this);
    // The globals, then what the outputs and the seat say of themselves once bound.
    if (!Roundtrip() || !Roundtrip()) {
        Close();
        return Status{DDERR_GENERIC, "could not use the Wayland compositor: it does not answer"};
    }
    if (const Status lacking = LackingGlobals(offered_); lacking.Failed()) {
        Close();
        return lacking;
    }
    return Status{};
}

void WaylandConnection::Close() {
    // Makes a second call do nothing. The destructor relies on it: after a Close made in time, it
    // no longer touches a connection the toolkit may have freed since.
    if (!display_) return;
    // Every object before the queue its events come to, the objects made from others first.
    outputs_.clear();
    keyboard_.reset();
    seat_.reset();
    gamma_manager_.reset();
    viewporter_.reset();
    shm_.reset();
    subcompositor_.reset();
    compositor_.reset();
    registry_.reset();
    wrapper_.reset();
    // What the compositor still sends to objects gone is dropped with the queue.
    wl_display_flush(display_);
    queue_.reset();
    display_ = nullptr;
    focused_ = nullptr;
    focus_said_ = false;
    offered_.clear();
}

bool WaylandConnection::Lost() const { return display_ && wl_display_get_error(display_) != 0; }

void WaylandConnection::EndIfLost() const {
    if (Lost()) ReportLostWaylandConnection();
}

// Reading a shared connection takes fixed steps: empty the queue, announce the read, flush, wait,
// then read or cancel. True says that the connection holds, not that a handler ran.
bool WaylandConnection::Dispatch(std::chrono::microseconds timeout) {
    if (!display_ || Lost()) return false;
    const int ran = wl_display_dispatch_queue_pending(display_, queue_.get());
    if (ran < 0) return false;
    // Handlers have run, so what the caller waits for may hold by now: the socket is looked at
    // without waiting.
    if (ran > 0) timeout = std::chrono::microseconds{0};
    // Refused while the queue still holds events, so they are run until it is empty. Once it
    // succeeds, every way out must read or cancel, or another thread's read could wait for this
    // one forever.
    while (wl_display_prepare_read_queue(display_, queue_.get()) != 0)
        if (wl_display_dispatch_queue_pending(display_, queue_.get()) < 0) return false;
    // A full socket is flushed at the next call; anything else is the connection's end.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    if (WaitReadable(wl_display_get_fd(display_), Deadline(timeout)) > 0) {
        // Sorts what it reads into the queues of the objects concerned; the toolkit's events wait
        // in its queue until it dispatches them. The announced read is given up even on failure,
        // so no cancel follows.
        if (wl_display_read_events(display_) < 0) return false;
    } else {
        wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_queue_pending(display_, queue_.get()) >= 0;
}

// Each pass waits at most for what is left of bound: after an unrelated event at 300 ms of one
// second, the next wait is 700 ms at most. A bound of zero looks at done() and reads nothing. When
// a Dispatch fails, done() is asked once more, as handlers may have run before the failure.
bool WaylandConnection::DispatchUntil(std::chrono::microseconds bound, const std::function<bool()>& done) {
    const Deadline deadline(bound);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline.Left());
        if (left.count() <= 0 || !Dispatch(left)) return done();
    }
    return true;
}

bool WaylandConnection::Roundtrip() {
    if (!display_) return false;
    bool done = false;
    // The compositor handles requests in order, so this answer follows the events of earlier ones.
    // Being declared after done, sync is destroyed first, and an answer that comes after the
    // time-out can't write to a bool that is gone.
    const WlPtr<wl_callback, wl_destroy::Callback> sync(wl_display_sync(wrapper_.get()));
    wl_callback_add_listener(sync.get(), &Listeners::kSync, &done);
    DispatchUntil(kRoundtripBound, [&] { return done; });
    return done;
}

// Compared by object, so the toolkit's own wl_output for the same screen is not found and gives
// null. The pointer leads into outputs_ and must not be kept across a Dispatch, which can add or
// erase outputs.
const WaylandOutput* WaylandConnection::OutputOf(wl_output* output) const {
    for (const WaylandOutput& each : outputs_)
        if (each.output.get() == output) return &each;
    return nullptr;
}

KeyboardFocus WaylandConnection::Focus(wl_surface* window) {
    // Takes in focus events already waiting, without blocking. The result is not looked at: on a
    // lost connection the answer is the last one known.
    Dispatch(std::chrono::microseconds{0});
    if (!focus_said_) return KeyboardFocus::Unknown;
    return focused_ && focused_ == window ? KeyboardFocus::Here : KeyboardFocus::Elsewhere;
}

namespace {

// Names the first need not met, in the table's order: with wl_compositor at 3 and no wl_shm, that
// is "wl_compositor at version 4". These words repeat kCompositorVersion and have to change with
// it.
std::string MissingGlobals(const std::vector<OfferedGlobal>& offered) {
    struct Need {
        const char* name;
        std::uint32_t version;
        const char* words;
    };
    // The toolkit's shell shows the window; the rest the frames need.
    static constexpr Need kNeeds[] = {
        {"xdg_wm_base", 1, "xdg_wm_base (the shell that shows windows)"},
        {"wl_compositor", kCompositorVersion, "wl_compositor at version 4"},
        {"wl_subcompositor", 1, "wl_subcompositor"},
        {"wl_shm", 1, "wl_shm (shared-memory buffers)"},
    };
    for (const Need& need : kNeeds) {
        bool found = false;
        for (const OfferedGlobal& global : offered) found = found || (global.name == need.name && global.version >= need.version);
        if (!found) return need.words;
    }
    return "";
}

}  // namespace

Status LackingGlobals(const std::vector<OfferedGlobal>& offered) {
    const std::string missing = MissingGlobals(offered);
    if (missing.empty()) return Status{};
    return Status{DDERR_GENERIC, "could not show the picture: the Wayland compositor offers no " + missing};
}

namespace {

void ListGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t version) {
    static_cast<std::vector<OfferedGlobal>*>(data)->push_back(OfferedGlobal{interface, version});
}
void IgnoreRemoval(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kListing{ListGlobal, IgnoreRemoval};

}  // namespace

CompositorProbe ProbeCompositor() {
    // A socket handed down by whoever started the program can be taken only once: it is the toolkit's.
    if (const char* socket = std::getenv("WAYLAND_SOCKET"); socket && *socket) return CompositorProbe{true, Status{}};
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // libwayland would try wayland-0 where the variable is unset; here that counts as no
    // compositor.
    if (!name || !*name) return CompositorProbe{};
    // Let go of in the reverse order: the sync and the registry before the connection.
    const WlPtr<wl_display, wl_display_disconnect> display(wl_display_connect(nullptr));
    if (!display) return CompositorProbe{};
    std::vector<OfferedGlobal> offered;
    const WlPtr<wl_registry, wl_destroy::Registry> registry(wl_display_get_registry(display.get()));
    wl_registry_add_listener(registry.get(), &kListing, &offered);
    // A compositor that takes the connection and never answers is no compositor to run on.
    CompositorProbe probe;
    // Sent after the registry request, so once it is answered, offered holds the globals the
    // compositor announced in reply.
    const WlPtr<wl_callback, wl_destroy::Callback> sync(wl_display_sync(display.get()));
    bool done = false;
    wl_callback_add_listener(sync.get(), &WaylandConnection::Listeners::kSync, &done);
    const Deadline deadline(kRoundtripBound);
    while (!done && wl_display_flush(display.get()) >= 0) {
        // wl_display_dispatch blocks without limit while nothing comes, so it is called only once
        // the socket is readable within the deadline.
        if (deadline.Passed() || WaitReadable(wl_display_get_fd(display.get()), deadline) <= 0) break;
        if (wl_display_dispatch(display.get()) < 0) break;
    }
    if (!done) return probe;
    probe.answers = true;
    probe.lacking = LackingGlobals(offered);
    return probe;
}

void ReportLostWaylandConnection() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // The words are joined in the lambda, inside ReportAndEnd's try, so that running out of memory
    // there leads to the fixed line at the end.
    ReportAndEnd(
        DDERR_GENERIC,
        [&] {
            return "lost the connection to " + DisplayWords("the Wayland compositor", " ", name) +
                   ": the compositor has ended or closed the connection";
        },
        "varnok: lost the connection to the Wayland compositor\n");
}
