// The boundary between the toolkit (SDL: the window, its events, full screen, surfaces) and the
// desktop system it runs on, for what the toolkit does not do: the one-instance claim, recording
// the desktop's configuration and giving it back, where the keyboard focus is, whether the
// program's monitor still shows its mode, which monitor the window is on, and a flip paced by the
// display. The hardware gamma ramp is a part of its own (ramp_source.h). One implementation per
// desktop system (x11/, wayland/), and NoDesktop for those the layer knows nothing of.
// No toolkit or desktop-system type appears here.
#pragma once

#include <cstdint>
#include <string>

#include "display/platform.h"
#include "platform/common/loss_rules.h"
#include "platform/common/pixels.h"
#include "platform/desktop/ramp_source.h"
#include "platform/desktop/screen_area.h"

// The toolkit's window as the desktop system knows it.
struct NativeWindow {
    // The toolkit's own connection to the desktop system (an Xlib Display on X11, a wl_display on
    // Wayland), for the few requests that must be ordered with the toolkit's own; opaque here.
    void* connection = nullptr;
    // The desktop system's id of the window, wide enough for any system's; 0 when it is not a
    // window of that system (Wayland's windows have none).
    std::uint64_t id = 0;
    // The window's wl_surface on Wayland, else null.
    void* surface = nullptr;
};

// A flip chain that shows each frame at the display's next vertical blank and waits for it.
class PacedFlip {
public:
    virtual ~PacedFlip() = default;
    // The size of the frames it shows.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Where to draw the next frame, in 32-bit XRGB; the same pixels until Present.
    virtual PixelView Back() = 0;
    // Shows what was drawn into Back(); with wait, returns once it is shown (true) or a bound has
    // passed (false).
    virtual bool Present(bool wait) = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // The monitor the program takes: the primary output's, else the one at the origin; false where
    // the desktop can't tell (the toolkit's first display then).
    virtual bool HomeArea(ScreenArea& area) = 0;

    // The program's window, once the toolkit has made it (hidden): it gets its icon here, and
    // black wherever it shows nothing of the program's. A failure where the desktop can't serve
    // it (a compositor that lacks what the frames need).
    virtual Status AttachWindow(const NativeWindow& window) = 0;

    // One program holds a display's exclusive mode at a time. Claim is true when this one holds it
    // (or the desktop can't tell); Release lets it go.
    virtual bool Claim() = 0;
    virtual void Release() = 0;
    // While the program holds the claim: takes it back where another client has taken it away.
    virtual void KeepClaim() = 0;

    // Said before the program changes the screen's mode. With regain, the program takes the screen
    // again after a loss: the desktop as it is now is recorded first, as the user may have changed
    // it meanwhile, and that is what is given back.
    virtual void WillChangeMode(bool regain) = 0;
    // The window has gone full screen over the display's bounds: where nobody placed it there (no
    // window manager), it is placed. With the real mode of width x height, the output showing it is
    // noted, so that another client's change to it is seen.
    virtual void CoverScreen(const ScreenArea& bounds, bool real_mode, int width, int height) = 0;
    // Keeps the window over the output that shows the program's mode: where another client moved
    // the output or the window, or resized the window, the window goes back over the output. False
    // once that output no longer shows the mode (another client changed it, or switched the monitor
    // off); true while it does or when none is held.
    virtual bool FollowMode() = 0;
    // That has happened (the program's ramp has gone back already): what the other client set is
    // the desktop now.
    virtual void ModeTakenAway() = 0;
    // The program leaves full screen: the output is no longer held.
    virtual void LeaveMode() = 0;
    // Puts back the desktop's configuration as last recorded; a failure if it could not be.
    virtual Status GiveModeBack() = 0;

    // Whether the window is gone: another client has destroyed it. A round trip to the server.
    virtual bool WindowGone() = 0;
    // Where the desktop system has ended the program's connection, reports it and ends the program
    // (status 1). Asked once a pass of the event pump, and before a failure to show a frame is
    // reported, as the lost connection is the failure's reason; nothing else asks.
    virtual void SeeLostConnection() = 0;

    // Where the keyboard focus is now (loss_rules.h); a few round trips to the server.
    virtual KeyboardFocus Focus() = 0;
    // The toolkit's message box, titled title, for the program's window: where nobody else gives
    // it the keyboard focus (no window manager), it gets it once it shows. One look; true once
    // nothing more is to be done (the box has the focus, a window manager looks after it, or the
    // desktop can't tell), false while the box is not shown yet. Called from a thread of its own
    // while the program's main thread waits for the box, and only then: nothing else uses the
    // desktop meanwhile.
    virtual bool FocusBox(const char* title) = 0;

    // The monitor the window is on now, for the ramp source to choose its ramp by; false where the
    // desktop can't tell.
    virtual bool WindowMonitor(MonitorPlace& place) = 0;
    // The display the program runs on, by the name a user gave it (":1", "wayland-1"); empty where
    // it has none.
    virtual std::string DisplayName() = 0;

    // The paced flip for the window at the real mode of width x height, made at the first call
    // (where the desktop refuses, standard error says why once); null where there is none: nothing
    // to pace with, a refusal, or unpaced asked for where the toolkit can show the window's pixels
    // itself. Later calls give the same answer.
    virtual PacedFlip* OpenPacedFlip(int width, int height, bool paced) = 0;
    // Why the paced flip was refused, for a report; empty where it was not asked for or not refused.
    virtual std::string FlipRefusal() = 0;
    // The depth of the window's pixels, for a report; 0 when not known.
    virtual int WindowDepth() = 0;

    // The end, in two steps around the toolkit's own: before it, the flip goes; after
    // it has let go of the window, the desktop's configuration goes back where the program holds
    // its mode now (not after a loss, when it went back already and the user may have changed it
    // since), and nothing of the desktop's is held any more.
    virtual void BeforeToolkitEnds() = 0;
    // The toolkit has destroyed the window and is about to close its connection: what the server
    // answers to its last requests (an error for a window another client destroyed first) is
    // heard now, while the desktop's error policy still stands.
    virtual void WindowDestroyed() = 0;
    virtual void GiveBackAll(bool mode_held) = 0;
};
