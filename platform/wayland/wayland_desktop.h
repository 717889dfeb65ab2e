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
#include "platform/unix/lock_file_claim.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/gamma_control.h"
#include "platform/wayland/shm_flip.h"

class WaylandDesktop : public DesktopSystem, public WindowHost, public FrameSink {
public:
    WaylandDesktop();
    ~WaylandDesktop() override;
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // No record: the compositor changes no mode for the program, and gives everything back itself.
    DesktopParts Parts() override;

    bool HomeArea(ScreenArea& area) override;
    Status AttachWindow(const NativeWindow& window) override;
    void CoverScreen(const ScreenArea& bounds, bool real_mode, int width, int height) override;
    void LeaveScreen() override;
    bool WindowGone() override;
    void SeeLostConnection() override;
    KeyboardFocus Focus() override;
    bool WindowMonitor(MonitorPlace& place) override;
    std::string DisplayName() override;
    int WindowDepth() override;
    void BeforeToolkitEnds() override;
    void WindowDestroyed() override;
    void GiveBackAll(bool mode_held) override;

    PacedFlip* OpenPacedFlip(int width, int height, bool paced) override;
    std::string FlipRefusal() override { return flip_refusal_; }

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
    LockFileClaim claim_;
};

// The wlroots gamma control where the desktop system is a Wayland one that offers it; else null.
RampSource* WlrGammaOf(DesktopSystem& desktop);
