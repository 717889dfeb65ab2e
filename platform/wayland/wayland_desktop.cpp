// The Wayland desktop: the parts of this folder put together behind the desktop boundary.
#include "platform/wayland/wayland_desktop.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The display the client library connects to: WAYLAND_DISPLAY, or its own default.
std::string CompositorName() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
}

}  // namespace

WaylandDesktop::WaylandDesktop() : claim_(CompositorName()) {}

WaylandDesktop::~WaylandDesktop() = default;

DesktopParts WaylandDesktop::Parts() { return DesktopParts{this, &claim_, nullptr, this, nullptr}; }

bool WaylandDesktop::HomeArea(ScreenArea&) { return false; }

Status WaylandDesktop::AttachWindow(const NativeWindow& window) {
    window_ = static_cast<wl_surface*>(window.surface);
    if (!window_) return Status{DDERR_GENERIC, "could not show the picture: the window has no Wayland surface"};
    return connection_.Open(static_cast<wl_display*>(window.connection));
}

const WaylandOutput* WaylandDesktop::WindowOutput() const {
    if (const WaylandOutput* shown = connection_.OutputOf(flip_.Output())) return shown;
    // The toolkit's display, by where it stands.
    if (covered_)
        for (const WaylandOutput& output : connection_.Outputs())
            if (output.x == covered_area_.x && output.y == covered_area_.y) return &output;
    return connection_.Outputs().empty() ? nullptr : &connection_.Outputs().front();
}

void WaylandDesktop::PlaceFrames() {
    if (!flip_.Ready()) return;
    const WaylandOutput* output = WindowOutput();
    if (output) flip_.SetRefresh(output->refresh_mhz);
    if (full_screen_ && output && output->width > 0 && output->height > 0)
        flip_.Place(output->width / output->scale, output->height / output->scale);
    else
        flip_.Place(flip_.Width(), flip_.Height());
}

void WaylandDesktop::CoverScreen(const ScreenArea& bounds, bool, int, int) {
    covered_ = true;
    covered_area_ = bounds;
    full_screen_ = true;
    PlaceFrames();
}

void WaylandDesktop::LeaveScreen() {
    full_screen_ = false;
    PlaceFrames();
}

bool WaylandDesktop::WindowGone() { return false; }

void WaylandDesktop::SeeLostConnection() { connection_.EndIfLost(); }

KeyboardFocus WaylandDesktop::Focus() {
    if (!connection_.IsOpen()) return KeyboardFocus::Unknown;
    return connection_.Focus(window_);
}


bool WaylandDesktop::WindowMonitor(MonitorPlace& place) {
    if (!connection_.IsOpen()) return false;
    const WaylandOutput* output = WindowOutput();
    if (!output) return false;
    place.area = ScreenArea{output->x, output->y, output->width, output->height};
    place.connector = output->connector;
    place.native = output->output.get();
    return true;
}

std::string WaylandDesktop::DisplayName() { return CompositorName(); }

PacedFlip* WaylandDesktop::OpenPacedFlip(int width, int height, bool paced) {
    if (!flip_tried_ && connection_.IsOpen()) {
        flip_tried_ = true;
        // The toolkit can't show a window's pixels on Wayland without a renderer: every frame,
        // paced or not, goes through this one.
        const Status refused = flip_.Open(connection_, window_, width, height, paced);
        if (refused.Failed()) {
            flip_refusal_ = refused.text;
            std::fprintf(stderr, "varnok: could not show frames on the compositor: %s\n", refused.text.c_str());
        }
        PlaceFrames();
    }
    return flip_.Ready() ? &flip_ : nullptr;
}

// The compositor converts whatever the frames are in: the window has no depth of its own.
int WaylandDesktop::WindowDepth() { return 0; }

void WaylandDesktop::BeforeToolkitEnds() {
    flip_.Close();
    // Given back already where the program set a ramp; its objects go before the connection's.
    gamma_.Release();
}

void WaylandDesktop::WindowDestroyed() {
    // Everything of the layer's goes before the toolkit closes the connection they share, and the
    // outputs only once the window is gone: the compositor names every output object of the
    // client in the window's surface events, which the toolkit reads without asking whose they are.
    connection_.Close();
}

void WaylandDesktop::GiveBackAll(bool) { claim_.Release(); }

RampSource* WlrGammaOf(DesktopSystem& desktop) {
    auto* wayland = dynamic_cast<WaylandDesktop*>(&desktop);
    return wayland ? wayland->GammaControls() : nullptr;
}
