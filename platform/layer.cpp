// Puts the layer's parts together in the order they need, and chooses the desktop system at run
// time: SDL's Wayland driver where WAYLAND_DISPLAY names a compositor that answers (SDL itself
// would try X11 first, and on Xwayland the ramp never reaches the screen), else SDL's choice; a
// user's own SDL_VIDEODRIVER wins. The desktop follows the driver SDL opened: X11 for "x11",
// Wayland for "wayland", none otherwise. The window exists, hidden, once the constructor returns.
#include "platform/layer.h"

#include <cstdlib>

#include "platform/desktop/no_desktop.h"
#include "platform/sdl/graphics.h"
#include "platform/sdl/screen.h"
#include "platform/sdl/toolkit.h"
#include "platform/sdl/window_system.h"
#include "platform/unix/display_open.h"
#include "platform/unix/end_signals.h"
#include "platform/unix/font_lookup.h"
#include "platform/unix/library_stop.h"
#include "platform/unix/session_bus.h"
#include "platform/x11/connection.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_desktop.h"

namespace {

// How long the X server has to answer the program's connections: far more than any server that
// answers at all needs, a busy machine and a sanitized build included (seen: over 5 s once).
constexpr int kOpenSeconds = 20;

// Starts the process-level parts and the toolkit, and returns the desktop the toolkit runs on;
// started says whether all went well.
std::unique_ptr<DesktopSystem> StartDesktop(Status& started) {
    CatchEndSignals();
    OnLostXConnection(ReportLostXConnection);
    const char* asked_for = std::getenv("SDL_VIDEODRIVER");
    const CompositorProbe compositor = asked_for && *asked_for ? CompositorProbe{} : ProbeCompositor();
    const bool wayland_wanted = compositor.answers;
    // While the process still has one thread and no X connection: SDL starts threads and connects.
    std::unique_ptr<X11Desktop> x11;
    if (const char* display = std::getenv("DISPLAY"); display && *display && !wayland_wanted)
        x11 = std::make_unique<X11Desktop>();
    DisableMissingSessionBus();
    // Fontconfig reads its files in a process of its own while SDL starts and the mode changes:
    // forked after the watcher and before SDL, while the process still has one thread.
    PrepareFontLookup();
    // Not in the processes forked above, which end as they would.
    ReportLibraryStops(std::getenv(wayland_wanted ? "WAYLAND_DISPLAY" : "DISPLAY"));

    // A server that never answers would hold SDL_Init, and the desktop's record, for good.
    BeginOpeningDisplay(kOpenSeconds);
    started = StartToolkit(wayland_wanted ? "wayland" : nullptr);
    const bool on_x11 = !started.Failed() && ToolkitDriver() == "x11";
    // The desktop as found, before anything changes it.
    if (x11 && on_x11) x11->Open();
    EndOpeningDisplay();
    if (!started.Failed()) started = CheckToolkitShows();
    // SDL would fail on its own terms (or show nothing) where the compositor lacks what the window
    // and its frames need.
    if (!started.Failed() && wayland_wanted && compositor.lacking.Failed()) started = compositor.lacking;
    if (x11 && on_x11) return x11;
    if (x11) x11->Abandon();
    if (!started.Failed() && ToolkitDriver() == "wayland") return std::make_unique<WaylandDesktop>();
    return std::make_unique<NoDesktop>();
}

// Where the ramp comes from, in the order tried: the first the desktop system can serve is the one.
// Each source's folder says when it can (a source on the desktop system's own connection asks it).
constexpr RampSource* (*kRampSources[])(DesktopSystem&) = {
    // wlroots' gamma control, on the compositor's connection.
    WlrGammaOf,
    // XRandR's CRTC gamma, on the layer's own X connection.
    CrtcGammaOf,
};

RampSource* FindRampSource(DesktopSystem& desktop) {
    for (const auto find : kRampSources)
        if (RampSource* source = find(desktop)) return source;
    return nullptr;
}

}  // namespace

struct Layer::Parts {
    Status started;
    std::unique_ptr<DesktopSystem> desktop{StartDesktop(started)};
    Screen screen{desktop->Parts()};
    SdlWindowSystem window{screen};
    SdlPlatform graphics{screen};
};

Layer::Layer() : parts_(std::make_unique<Parts>()) {
    parts_->screen.Open(parts_->started);
    // Some sources need the window attached to the desktop system first.
    parts_->screen.UseRamps(FindRampSource(*parts_->desktop));
}

Layer::~Layer() = default;

WindowSystem& Layer::Window() { return parts_->window; }

Platform& Layer::Graphics() { return parts_->graphics; }
