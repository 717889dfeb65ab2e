// The desktop on an X server: the layer's own connection beside the toolkit's, the screen's XRandR
// configuration recorded and given back, the one-instance claim, the Present chain, the keyboard
// focus (the error box's too, where no window manager gives it), the CRTC gamma it offers as a
// ramp source, and the watcher that gives the desktop back when the program can't.
//
// LIMITATIONS: without XRandR 1.2 only the window's icon and place are looked after: no claim, no
// record, no gamma, no paced flip, the focus is not known, and the error box gets the focus only
// from a window manager.
#pragma once

#include "platform/desktop/desktop.h"
#include "platform/x11/connection.h"
#include "platform/x11/crtc_gamma.h"
#include "platform/x11/present_chain.h"
#include "platform/x11/screen_config.h"
#include "platform/x11/selection_claim.h"
#include "platform/x11/watcher.h"

class X11Desktop : public DesktopSystem,
                  public WindowHost,
                  public DesktopRecord,
                  public FrameSink,
                  public BoxFocuser {
public:
    // Before the toolkit starts, while the process has a single thread: starts the watcher.
    X11Desktop();
    ~X11Desktop() override;
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // Once the toolkit has connected to the X server: the layer's own connection, and the desktop
    // recorded as found, before anything changes it.
    void Open();
    // The toolkit is not on this X server after all: nothing is watched.
    void Abandon();

    // Without XRandR 1.2 only the host: no claim, no record, no paced flip, no box to focus.
    DesktopParts Parts() override;

    bool HomeArea(ScreenArea& area) override;
    Status AttachWindow(const NativeWindow& window) override;
    void CoverScreen(const ScreenArea& bounds, bool real_mode, int width, int height) override;
    void LeaveScreen() override;
    bool WindowGone() override;
    // Xlib reports a lost connection itself, at the request that finds it (connection.h).
    void SeeLostConnection() override {}
    KeyboardFocus Focus() override;
    bool WindowMonitor(MonitorPlace& place) override;
    std::string DisplayName() override;
    int WindowDepth() override;
    void BeforeToolkitEnds() override;
    void WindowDestroyed() override;
    void GiveBackAll(bool mode_held) override;

    void WillChangeMode(bool regain) override;
    bool FollowMode() override;
    void ModeTakenAway() override;
    Status GiveModeBack() override;

    PacedFlip* OpenPacedFlip(int width, int height, bool paced) override;
    std::string FlipRefusal() override { return flip_refusal_; }

    bool FocusBox(const char* title) override;

    // The CRTC gamma of this server, on the layer's connection; null without XRandR 1.2.
    RampSource* CrtcRamps() { return gamma_.IsOpen() ? &gamma_ : nullptr; }

private:
    // Records the desktop's configuration as it is now, here and in the watcher.
    void RecordAfresh();

    // Puts the desktop back if the process ends without GiveBackAll.
    DesktopWatcher watcher_;
    // Open with XRandR 1.2 or not at all; everything below it works on it.
    XConnection connection_;
    ScreenConfig config_;
    SelectionClaim claim_;
    CrtcGamma gamma_{&watcher_};
    PresentChain chain_;
    bool chain_tried_ = false;
    std::string flip_refusal_;
    NativeWindow window_;
    // The CRTC that shows the program's mode while it holds the screen at the real mode, else 0.
    unsigned long held_crtc_ = 0;
    ScreenArea held_;
};

// XRandR's CRTC gamma where the desktop system is an X server with XRandR 1.2; else null.
RampSource* CrtcGammaOf(DesktopSystem& desktop);
