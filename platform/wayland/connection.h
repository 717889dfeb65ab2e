// The layer's side of the toolkit's Wayland connection: globals bound on an event queue of the
// layer's own (so that the toolkit's pump never runs the layer's handlers, nor the layer's the
// toolkit's), the outputs with their modes, and the keyboard focus as the compositor reports it to
// every keyboard of the client. Also the check for a compositor to run on, and the report of a lost
// connection.
//
// LIMITATIONS: shares the toolkit's connection, as buffers can only be attached to its surface from
// the same one; everything here must be let go before the toolkit disconnects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/platform.h"
#include "platform/common/loss_rules.h"

struct wl_compositor;
struct wl_display;
struct wl_event_queue;
struct wl_output;
struct wl_shm;
struct wl_subcompositor;
struct wl_surface;
struct wp_viewporter;
struct zwlr_gamma_control_manager_v1;

struct WaylandOutput {
    wl_output* output = nullptr;
    std::uint32_t name = 0;
    // Where it stands in the compositor's space.
    int x = 0;
    int y = 0;
    // The current mode, in the output's pixels, and its refresh rate in millihertz (0: not said).
    int width = 0;
    int height = 0;
    int refresh_mhz = 0;
    int scale = 1;
    // Its connector's name, where the compositor says it (wl_output version 4); else empty.
    std::string connector;
};

// A global the compositor offers: its interface's name and version.
struct OfferedGlobal {
    std::string name;
    std::uint32_t version = 0;
};

class WaylandConnection {
public:
    WaylandConnection();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // On the toolkit's display: the globals bound and the outputs described, or what the compositor
    // lacks that the layer needs.
    Status Open(wl_display* display);
    // Lets go of every object of the layer's; before the toolkit disconnects.
    void Close();
    bool IsOpen() const { return display_ != nullptr; }

    // The compositor has gone, or ended the connection for a protocol error.
    bool Lost() const;
    // Where it is, reports the lost connection and ends the process (status 1).
    void EndIfLost() const;

    // Runs the handlers of the layer's events that have come, reading what the socket holds first;
    // waits up to timeout for more when none has. False once the connection is lost.
    bool Dispatch(std::chrono::microseconds timeout);
    // Runs the layer's events until done() holds, at most for bound; whether it holds (looked at
    // before anything is read).
    bool DispatchUntil(std::chrono::microseconds bound, const std::function<bool()>& done);
    // Until the compositor has answered every request sent so far, at most about a second.
    bool Roundtrip();

    wl_display* Display() const { return display_; }
    wl_event_queue* Queue() const { return queue_; }
    wl_compositor* Compositor() const { return compositor_; }
    wl_subcompositor* Subcompositor() const { return subcompositor_; }
    wl_shm* Shm() const { return shm_; }
    // Null where the compositor offers none.
    wp_viewporter* Viewporter() const { return viewporter_; }
    zwlr_gamma_control_manager_v1* GammaManager() const { return gamma_manager_; }

    const std::vector<WaylandOutput>& Outputs() const { return outputs_; }
    const WaylandOutput* OutputOf(wl_output* output) const;

    // Where the keyboard focus is, for the toolkit's window surface: Here, Elsewhere once it has
    // left it, Unknown until the compositor has said.
    KeyboardFocus Focus(wl_surface* window);

    struct Listeners;

private:
    void Forget();

    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    // The display as the layer's factory: what is made from it lands on the layer's queue.
    wl_display* wrapper_ = nullptr;
    struct wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_subcompositor* subcompositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    zwlr_gamma_control_manager_v1* gamma_manager_ = nullptr;
    struct wl_seat* seat_ = nullptr;
    struct wl_keyboard* keyboard_ = nullptr;
    std::vector<WaylandOutput> outputs_;
    wl_surface* focused_ = nullptr;
    bool focus_said_ = false;
    std::vector<OfferedGlobal> offered_;
};

// What of the layer's needs a compositor offering these globals lacks, in words ("wl_shm"); empty
// when it lacks nothing.
std::string MissingGlobals(const std::vector<OfferedGlobal>& offered);

// The compositor WAYLAND_DISPLAY names, looked at through a connection made and closed: whether it
// answers, and what it lacks (MissingGlobals).
struct CompositorProbe {
    bool answers = false;
    std::string missing;
};
CompositorProbe ProbeCompositor();

// The report of a connection the compositor ended, and the end with status 1.
[[noreturn]] void ReportLostWaylandConnection();
