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
#include "platform/wayland/wl_ptr.h"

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
    // The layer's object for it, let go of with the output.
    WlPtr<wl_output, wl_destroy::Output> output;
    std::uint32_t name = 0;
    // Where it stands in the compositor's space.
    int x = 0;
    int y = 0;
    // The current mode, in the output's pixels, and its refresh rate in millihertz (0: not said).
    int width = 0;
    int height = 0;
    int refresh_mhz = 0;
    int scale = 1;
    // The compositor's name for it, as its connector ("DP-1", "HDMI-A-1"), from wl_output's name
    // event: empty until the compositor sends it, and always where it offers wl_output below
    // version 4, which has no such event.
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
    wl_event_queue* Queue() const { return queue_.get(); }
    wl_compositor* Compositor() const { return compositor_.get(); }
    wl_subcompositor* Subcompositor() const { return subcompositor_.get(); }
    wl_shm* Shm() const { return shm_.get(); }
    // Null where the compositor offers none.
    wp_viewporter* Viewporter() const { return viewporter_.get(); }
    zwlr_gamma_control_manager_v1* GammaManager() const { return gamma_manager_.get(); }

    const std::vector<WaylandOutput>& Outputs() const { return outputs_; }
    const WaylandOutput* OutputOf(wl_output* output) const;

    // Where the keyboard focus is, for the toolkit's window surface: Here, Elsewhere once it has
    // left it, Unknown until the compositor has said.
    KeyboardFocus Focus(wl_surface* window);

    struct Listeners;

private:
    // Not owned: the toolkit's.
    wl_display* display_ = nullptr;
    WlPtr<wl_event_queue, wl_destroy::EventQueue> queue_;
    // The display as the layer's factory: what is made from it lands on the layer's queue.
    WlPtr<wl_display, wl_destroy::Wrapper> wrapper_;
    WlPtr<wl_registry, wl_destroy::Registry> registry_;
    WlPtr<wl_compositor, wl_destroy::Compositor> compositor_;
    WlPtr<wl_subcompositor, wl_destroy::Subcompositor> subcompositor_;
    WlPtr<wl_shm, wl_destroy::Shm> shm_;
    WlPtr<wp_viewporter, wl_destroy::Viewporter> viewporter_;
    WlPtr<zwlr_gamma_control_manager_v1, wl_destroy::GammaControlManager> gamma_manager_;
    WlPtr<wl_seat, wl_destroy::Seat> seat_;
    WlPtr<wl_keyboard, wl_destroy::Keyboard> keyboard_;
    std::vector<WaylandOutput> outputs_;
    wl_surface* focused_ = nullptr;
    bool focus_said_ = false;
    std::vector<OfferedGlobal> offered_;
};

// What of the layer's needs a compositor offering these globals lacks, as the failure to show the
// picture there that names it ("wl_shm"); no failure when it lacks nothing.
Status LackingGlobals(const std::vector<OfferedGlobal>& offered);

// The compositor WAYLAND_DISPLAY names, looked at through a connection made and closed: whether it
// answers, and what it lacks (LackingGlobals).
struct CompositorProbe {
    bool answers = false;
    Status lacking;
};
CompositorProbe ProbeCompositor();

// The report of a connection the compositor ended, and the end with status 1.
[[noreturn]] void ReportLostWaylandConnection();
