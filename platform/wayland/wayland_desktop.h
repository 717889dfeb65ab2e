// The desktop on a Wayland compositor, on the toolkit's own connection: the frames on a surface of
// the layer's over the toolkit's window, paced by the compositor, the output the window is on, the
// keyboard focus as the compositor tells it, and the compositor's wlroots gamma control as a ramp
// source where it offers one.
//
// LIMITATIONS: Wayland has no mode switching: the frame is shown at its size, scaled to fill the
// output with its aspect kept. The ramp the program starts from is the identity ramp (the protocol
// cannot read the one in force). After a kill the compositor puts its ramp back itself as the
// connection ends, so no watcher is needed. One instance a compositor is kept by a lock file in
// the runtime folder.
#pragma once

#include "platform/desktop/desktop.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/gamma_control.h"
#include "platform/wayland/shm_flip.h"

class WaylandDesktop : public Desktop {
public:
    WaylandDesktop() = default;
    ~WaylandDesktop() override;
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    bool HomeArea(ScreenArea& area) override;
    Status AttachWindow(const NativeWindow& window) override;
    bool Claim() override;
    void Release() override;
    void KeepClaim() override;
    void WillChangeMode(bool regain) override;
    void CoverScreen(const ScreenArea& bounds, bool real_mode, int width, int height) override;
    bool FollowMode() override;
    void ModeTakenAway() override;
    void LeaveMode() override;
    Status GiveModeBack() override;
    bool WindowGone() override;
    void SeeLostConnection() override;
    KeyboardFocus Focus() override;
    bool FocusBox(const char* title) override;
    bool WindowMonitor(MonitorPlace& place) override;
    std::string DisplayName() override;
    PacedFlip* OpenPacedFlip(int width, int height, bool paced) override;
    std::string FlipRefusal() override { return flip_refusal_; }
    int WindowDepth() override;
    void BeforeToolkitEnds() override;
    void WindowDestroyed() override;
    void GiveBackAll(bool mode_held) override;

    // The compositor's gamma control, where it offers wlroots' protocol (once the window is
    // attached); null elsewhere.
    RampSource* GammaControls() { return connection_.IsOpen() && connection_.GammaManager() ? &gamma_ : nullptr; }

private:
    // The output the window is on: the one the frames' own surface was last shown on, else the one
    // where the toolkit's display stands that the window last covered, else the first.
    const WaylandOutput* WindowOutput() const;
    // The frames placed for the window's state: over the output in full screen, else as a window.
    void PlaceFrames();

    WaylandConnection connection_;
    struct wl_surface* window_ = nullptr;
    ShmFlip flip_;
    bool flip_tried_ = false;
    std::string flip_refusal_;
    GammaControl gamma_{connection_};
    bool full_screen_ = false;
    bool covered_ = false;
    ScreenArea covered_area_;
    int lock_ = -1;
};
