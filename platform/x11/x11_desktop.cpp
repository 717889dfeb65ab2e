// The X11 desktop put together from its parts: which connection each request goes on, and in
// which order the desktop is recorded, changed and given back.
#include "platform/x11/x11_desktop.h"

#include "platform/x11/xlib.h"

#include <cstdio>
#include <cstdlib>

#include "pictures/icon.h"
#include "platform/x11/box_focus.h"
#include "platform/x11/window.h"

namespace {

_XDisplay* ToolkitConnection(const NativeWindow& window) { return static_cast<_XDisplay*>(window.connection); }

}  // namespace

X11Desktop::X11Desktop() { watcher_.Start(); }

X11Desktop::~X11Desktop() {
    // Members go in reverse: the chain and the ramps before the connection they live on.
    chain_.Close();
    gamma_.Close();
}

void X11Desktop::Open() {
    if (connection_.Open().Failed() || !connection_.HasRandr12()) {
        connection_.Close();
        // Nothing the watcher could put back changes through XRandR here.
        watcher_.GivenBack();
        return;
    }
    _XDisplay* display = connection_.Display();
    config_.Record(display);
    claim_.Use(display);
    InternAtom(display, "_MOTIF_WM_HINTS");
    IgnoreRandrErrorsElsewhere();
    gamma_.Open(display);
}

DesktopParts X11Desktop::Parts() {
    if (!connection_) return DesktopParts{this};
    return DesktopParts{this, &claim_, this, this, this};
}

void X11Desktop::Abandon() {
    connection_.Close();
    watcher_.GivenBack();
}

Status X11Desktop::AttachWindow(const NativeWindow& window) {
    window_ = window;
    if (!ToolkitConnection(window_) || !window_.id) return Status{};
    std::vector<IconPixels> icons;
    for (const IconImage* image : {&IconImage32(), &IconImage16()})
        icons.push_back(IconPixels{image->width, image->height, IconArgb(*image)});
    SetWindowIcons(ToolkitConnection(window_), window_.id, icons);
    WatchToolkitWindow(ToolkitConnection(window_), window_.id);
    // While the screen is lost nothing of the program's draws there; what the server shows of the
    // window meanwhile is black.
    SetBlackBackground(ToolkitConnection(window_), window_.id);
    return Status{};
}

bool X11Desktop::HomeArea(ScreenArea& area) {
    return connection_ && config_.HomeArea(area.x, area.y, area.width, area.height);
}

void X11Desktop::RecordAfresh() {
    if (!connection_) return;
    config_.Record(connection_.Display());
    watcher_.RecordAfresh();
}

void X11Desktop::WillChangeMode(bool regain) {
    // What is given back is what the desktop held when the program last took the screen: what the
    // user changed while it was away stands.
    if (regain) RecordAfresh();
    watcher_.WillChangeMode();
}

void X11Desktop::CoverScreen(const ScreenArea& bounds, bool real_mode, int width, int height) {
    _XDisplay* display = ToolkitConnection(window_);
    if (!display || !window_.id) return;
    // Without a window manager a full-screen window stays where it was placed: cover the screen here.
    int x = 0, y = 0, w = 0, h = 0;
    if (!WindowArea(display, window_.id, x, y, w, h) || x != bounds.x || y != bounds.y || w != bounds.width ||
        h != bounds.height)
        PlaceWindow(display, window_.id, bounds.x, bounds.y, bounds.width, bounds.height);
    held_crtc_ = 0;
    if (real_mode && WindowArea(display, window_.id, x, y, w, h)) {
        held_crtc_ = config_.CrtcShowing(x, y, width, height);
        held_ = ScreenArea{x, y, width, height};
    }
    // Only what the program changed goes back: its CRTC, none where it took no mode of its own,
    // and where the CRTC is not known, every one that differs from the record.
    std::optional<unsigned long> taken;
    if (!real_mode || held_crtc_) taken = held_crtc_;
    config_.Taken(taken);
    if (taken) watcher_.Held(*taken);
}

bool X11Desktop::FollowMode() {
    if (!held_crtc_) return true;
    ScreenArea now;
    if (!config_.CrtcArea(held_crtc_, now.x, now.y, now.width, now.height) || now.width != held_.width ||
        now.height != held_.height)
        return false;
    // The output moved (xrandr --pos), or the window was moved or resized under the program: the
    // picture goes back over the output that shows its mode, whose ramp the program sets.
    _XDisplay* display = ToolkitConnection(window_);
    int x = 0, y = 0, w = 0, h = 0;
    if (WindowArea(display, window_.id, x, y, w, h) &&
        (x != now.x || y != now.y || w != now.width || h != now.height)) {
        PlaceWindow(display, window_.id, now.x, now.y, now.width, now.height);
        held_ = now;
    }
    return true;
}

void X11Desktop::ModeTakenAway() {
    held_crtc_ = 0;
    // What the other client set is the desktop now: leaving full screen puts it back over SDL's
    // own idea of the desktop's mode, and so would the watcher.
    RecordAfresh();
}

void X11Desktop::LeaveScreen() {
    held_crtc_ = 0;
    config_.Leaving();
}

Status X11Desktop::GiveModeBack() {
    const Status restored = config_.Restore();
    // Everything the program changed is the desktop's again: should the program die while it is
    // away, what the user does meanwhile is not for the watcher to undo. A ramp that could not go
    // back is still the watcher's to put back.
    if (!restored.Failed() && gamma_.AllBack()) watcher_.LetGo();
    return restored;
}

bool X11Desktop::WindowGone() {
    if (ToolkitWindowGone()) return true;
    // Frames on the paced flip go through our own connection, and a lost window may see no
    // request of the toolkit's for long: ask the server.
    return connection_ && window_.id && WindowDepth() == 0;
}

KeyboardFocus X11Desktop::Focus() {
    if (!connection_ || !window_.id) return KeyboardFocus::Unknown;
    return FocusOf(connection_.Display(), window_.id);
}

bool X11Desktop::FocusBox(const char* title) {
    if (!connection_ || !window_.id) return true;
    return FocusShownBox(connection_.Display(), window_.id, title);
}

bool X11Desktop::WindowMonitor(MonitorPlace& place) {
    if (!connection_ || !window_.id) return false;
    ScreenArea& area = place.area;
    return WindowArea(connection_.Display(), window_.id, area.x, area.y, area.width, area.height);
}

std::string X11Desktop::DisplayName() {
    if (connection_) return DisplayString(connection_.Display());
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

PacedFlip* X11Desktop::OpenPacedFlip(int width, int height, bool paced) {
    if (!chain_tried_ && connection_ && window_.id &&
        // Unpaced frames go through SDL's window surface, where it can show the window's pixels.
        (paced || !WindowShowsXrgb(connection_.Display(), window_.id))) {
        chain_tried_ = true;
        const Status refused = chain_.Open(connection_.Display(), window_.id, width, height, paced);
        if (refused.Failed()) {
            flip_refusal_ = refused.text;
            std::fprintf(stderr, "varnok: frames are shown unpaced: %s\n", refused.text.c_str());
        }
    }
    return chain_.Ready() ? &chain_ : nullptr;
}

int X11Desktop::WindowDepth() { return connection_ && window_.id ? ::WindowDepth(connection_.Display(), window_.id) : 0; }

void X11Desktop::BeforeToolkitEnds() {
    config_.Leaving();
    chain_.Close();
}

void X11Desktop::WindowDestroyed() {
    _XDisplay* display = ToolkitConnection(window_);
    if (!display) return;
    // SDL puts back the handler it found at its start (Xlib's, which ends the process) just before
    // it closes its connection, and closing reads whatever errors are still on their way.
    InstallErrorPolicy();
    SyncConnection(display);
}

void X11Desktop::GiveBackAll(bool mode_held) {
    // SDL may have put a handler of its own in place as it ended.
    if (connection_) InstallErrorPolicy();
    // A program that does not hold the mode now has nothing to put back over what others did
    // since: it never changed it, or gave it back as it lost the screen.
    const bool mode_back = !connection_ || !mode_held || !config_.Restore().Failed();
    // What could not go back is left to the watcher, which puts back what it was told of as the
    // program's end closes its pipe.
    const bool all_back = mode_back && gamma_.AllBack();
    gamma_.Close();
    config_.Forget();
    claim_.Forget();
    connection_.Close();
    if (all_back) watcher_.GivenBack();
}

RampSource* CrtcGammaOf(DesktopSystem& desktop) {
    auto* x11 = dynamic_cast<X11Desktop*>(&desktop);
    return x11 ? x11->CrtcRamps() : nullptr;
}
