// The desktop system as host of the program's window: where the window starts, what it gets once
// made, how it covers the screen and leaves it, where the keyboard focus is, which monitor it is on,
// whether it is still there, and the end of the desktop system's side around the toolkit's own.
// Every desktop system has one. No toolkit or desktop-system type appears here.
#pragma once

#include <cstdint>
#include <string>

#include "display/platform.h"
#include "platform/common/loss_rules.h"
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

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // The monitor the program takes: the primary output's, else the one at the origin; false where
    // the desktop can't tell (the toolkit's first display then).
    virtual bool HomeArea(ScreenArea& area) = 0;

    // The program's window, once the toolkit has made it (hidden): it gets its icon here, and
    // black wherever it shows nothing of the program's. A failure where the desktop can't serve
    // it (a compositor that lacks what the frames need).
    virtual Status AttachWindow(const NativeWindow& window) = 0;

    // The window has gone full screen over the display's bounds: where nobody placed it there (no
    // window manager), it is placed. With the real mode of width x height, the output showing it is
    // noted, so that another client's change to it is seen.
    virtual void CoverScreen(const ScreenArea& bounds, bool real_mode, int width, int height) = 0;
    // The window leaves full screen: the output is no longer held.
    virtual void LeaveScreen() = 0;

    // Whether the window is gone: another client has destroyed it. A round trip to the server.
    virtual bool WindowGone() = 0;
    // Where the desktop system has ended the program's connection, reports it and ends the program
    // (status 1). Asked once a pass of the event pump, and before a failure to show a frame is
    // reported, as the lost connection is the failure's reason; nothing else asks.
    virtual void SeeLostConnection() = 0;
    // Where the keyboard focus is now (loss_rules.h); a few round trips to the server.
    virtual KeyboardFocus Focus() = 0;
    // The monitor the window is on now, for the ramp source to choose its ramp by; false where the
    // desktop can't tell.
    virtual bool WindowMonitor(MonitorPlace& place) = 0;
    // The display the program runs on, by the name a user gave it (":1", "wayland-1"); empty where
    // it has none.
    virtual std::string DisplayName() = 0;
    // The depth of the window's pixels, for a report; 0 when not known.
    virtual int WindowDepth() = 0;

    // The end, in steps around the toolkit's own: before it, the frames go; once the toolkit has
    // destroyed the window and is about to close its connection, what the server answers to its
    // last requests (an error for a window another client destroyed first) is heard while the
    // desktop's error policy still stands; after the toolkit has stopped, the desktop's
    // configuration goes back where the program holds its mode now (not after a loss, when it went
    // back already and the user may have changed it since), and nothing of the desktop's is held
    // any more.
    virtual void BeforeToolkitEnds() = 0;
    virtual void WindowDestroyed() = 0;
    virtual void GiveBackAll(bool mode_held) = 0;
};
