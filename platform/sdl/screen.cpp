// The SDL window and the screen it holds: mode switching through SDL's full screen (which sets the
// CRTC through XRandR), placing the window where no window manager does, following the window's
// state to lose and retake the mode, and presenting the back buffer.
#include "platform/sdl/screen.h"

#include <SDL_ttf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pictures/icon.h"
#include "platform/sdl/text.h"
#include "platform/sdl/window_system.h"
#include "platform/x11/window.h"

namespace {

// How long the X server has to answer the program's connections: far more than any server that
// answers at all needs, a busy machine and a sanitized build included (seen: over 5 s once).
constexpr int kOpenSeconds = 20;

Status SdlFailure(std::int32_t code, const std::string& what) {
    return Status{code, what + ": " + SDL_GetError()};
}

}  // namespace

void Screen::Open() {
    // While the process still has one thread and no X connection: SDL starts threads and connects.
    if (const char* display = std::getenv("DISPLAY"); display && *display) watcher_.Start();

    pacing_wanted_ = PacedFlipWanted(std::getenv("VARNOK_VSYNC"));
    // Without a session bus, the D-Bus library SDL uses for input methods would fork and start
    // dbus-launch from inside SDL_Init: a bus daemon that outlives the program on the desktop, and
    // a child forked while the font lookup's thread allocates, which can hang there (seen in the
    // sanitized build, holding SDL_Init for over 5 s). Set while the process has one thread.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat bus {};
        if (!runtime || stat((std::string(runtime) + "/bus").c_str(), &bus) != 0 || !S_ISSOCK(bus.st_mode))
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    }
    // Fontconfig reads its files while SDL starts and the mode changes; after the fork, so that
    // the watcher is forked from a process of one thread.
    PrepareFontLookup();
    // The layer ends the program itself on these signals, giving the desktop back first.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window surface is then plain shared-memory XShm instead of OpenGL on a software rasteriser.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // What a loss of focus does to the mode is decided in FollowLoss.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");

    // A server that never answers would hold SDL_Init, and the record below, for good.
    BeginOpeningDisplay(kOpenSeconds);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        EndOpeningDisplay();
        open_status_ = SdlFailure(DDERR_GENERIC, "could not open the display");
        return;
    }
    if (TTF_Init() != 0) {
        open_status_ = Status{DDERR_GENERIC, std::string("could not start the text renderer: ") + TTF_GetError()};
        return;
    }
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    // The desktop as found, before anything changes it.
    if (driver == "x11") desktop_recorded_ = desktop_.Open(nullptr);
    EndOpeningDisplay();
    // Nothing the watcher could put back changes through XRandR here.
    if (!desktop_recorded_) watcher_.GivenBack();
    // With no display to reach, SDL falls back to drivers that show nothing: the program would run
    // on unseen. They serve only when asked for by name.
    const char* asked_for = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked_for && driver == asked_for)) {
        open_status_ = Status{DDERR_GENERIC, "could not open the display: there is no X11 or Wayland display to show "
                                             "on (DISPLAY is not set, or names no running server)"};
        return;
    }
    if (desktop_.Connection()) {
        InternAtom(desktop_.Connection(), "_MOTIF_WM_HINTS");
        // After SDL_Init: SDL puts a handler of its own in place while it starts.
        IgnoreXrandrErrors(desktop_.Connection());
        CrtcGamma::FilterErrorsOf(desktop_.Connection());
        gamma_.Open(desktop_.Connection());
    }

    window_ = SDL_CreateWindow("Varnok", 157, 108, 471, 375, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (!window_) {
        open_status_ = SdlFailure(DDERR_GENERIC, "could not create the window");
        return;
    }
    _XDisplay* x_display = nullptr;
    unsigned long x_window = 0;
    if (X11WindowOf(window_, x_display, x_window)) {
        handle_ = static_cast<HWND>(x_window);
        std::vector<IconPixels> icons;
        for (const IconImage* image : {&IconImage32(), &IconImage16()})
            icons.push_back(IconPixels{image->width, image->height, IconArgb(*image)});
        SetWindowIcons(x_display, x_window, icons);
    } else {
        handle_ = static_cast<HWND>(SDL_GetWindowID(window_));
    }
    open_status_ = Status{};
}

Status Screen::SetExclusive(bool exclusive) {
    if (!exclusive) {
        exclusive_ = false;
        desktop_.Release();
        return Status{};
    }
    if (!desktop_.Claim()) {
        const char* display = std::getenv("DISPLAY");
        return Status{DDERR_EXCLUSIVEMODEALREADYSET,
                      std::string("could not take the screen: another Varnok already holds display ") +
                          (display ? display : "") + " exclusively; only one can hold it at a time"};
    }
    exclusive_ = true;
    if (show_deferred_) {
        show_deferred_ = false;
        Show();
    }
    return Status{};
}

void Screen::Show() {
    // A window mapped over another program's full screen would cover it, and without a window
    // manager SDL gives a window it shows the keyboard focus, which takes that program's screen. So
    // the claim is taken here already, and a program that does not get it stays unseen.
    if (!desktop_.Claim()) {
        show_deferred_ = true;
        return;
    }
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
}

Status Screen::TakeMode(int width, int height, int bits_per_pixel) {
    if (bits_per_pixel != 24)
        return Status{DDERR_UNSUPPORTEDMODE,
                      "could not set the display mode: " + std::to_string(bits_per_pixel) +
                          " bits per pixel is not offered, only 24"};
    if (width <= 0 || height <= 0)
        return Status{DDERR_INVALIDPARAMS, "could not set the display mode: the size is not positive"};
    mode_wanted_ = true;
    mode_width_ = width;
    mode_height_ = height;
    return EnterFullscreen();
}

Status Screen::EnterFullscreen() {
    // What is given back is what the desktop held when the program last took the screen: what the
    // user changed while it was away stands.
    const bool regain = mode_changed_;
    if (regain) RecordDesktop();
    watcher_.WillChangeMode();
    mode_changed_ = true;
    int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0) display = 0;
    SDL_DisplayMode wanted{};
    bool found = false;
    const int modes = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < modes; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
        // Every mode of an X screen has the screen's own depth (which SDL names no format at 30
        // bits); the frame's 24-bit colour is converted to it as it is shown.
        if (mode.w != mode_width_ || mode.h != mode_height_) continue;
        if (!found || mode.refresh_rate > wanted.refresh_rate) wanted = mode;
        found = true;
    }
    SDL_Rect bounds;
    SDL_GetDisplayBounds(display, &bounds);
    if (found) {
        // Without the window's own full-screen mode SDL would pick the mode nearest the window's size.
        SDL_SetWindowSize(window_, mode_width_, mode_height_);
        SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        const std::string what =
            "could not set the display mode " + std::to_string(mode_width_) + " x " + std::to_string(mode_height_);
        if (SDL_SetWindowDisplayMode(window_, &wanted) != 0) return SdlFailure(DDERR_UNSUPPORTEDMODE, what);
        if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) return SdlFailure(DDERR_UNSUPPORTEDMODE, what);
    } else {
        if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            return SdlFailure(DDERR_UNSUPPORTEDMODE, "could not take the whole screen");
    }
    fullscreen_ = true;
    real_mode_ = found;

    // Without a window manager a full-screen window stays where it was placed: cover the screen here.
    SDL_GetDisplayBounds(display, &bounds);
    _XDisplay* x_display = nullptr;
    unsigned long x_window = 0;
    if (X11WindowOf(window_, x_display, x_window)) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!WindowArea(x_display, x_window, x, y, w, h) || x != bounds.x || y != bounds.y || w != bounds.w ||
            h != bounds.h)
            PlaceWindow(x_display, x_window, bounds.x, bounds.y, bounds.w, bounds.h);
        held_crtc_ = 0;
        if (found && WindowArea(x_display, x_window, x, y, w, h))
            held_crtc_ = desktop_.CrtcShowing(x, y, mode_width_, mode_height_);
        // The chain is made once, for the window at the real mode; a refusal leaves the flip to
        // SDL's window surface, unpaced.
        if (found && !chain_tried_ && desktop_.Connection() &&
            (pacing_wanted_ || !WindowShowsXrgb(desktop_.Connection(), x_window))) {
            chain_tried_ = true;
            const std::string refused =
                chain_.Open(desktop_.Connection(), x_window, mode_width_, mode_height_, pacing_wanted_);
            if (!refused.empty()) std::fprintf(stderr, "varnok: frames are shown unpaced: %s\n", refused.c_str());
        }
    }
    // The ramps recorded afresh are kept with a new choice of CRTC.
    if (regain) FindGammaRamp();
    return Status{};
}

void Screen::RecordDesktop() {
    if (!desktop_recorded_) return;
    desktop_.Record();
    gamma_.Open(desktop_.Connection());
    watcher_.RecordAfresh();
}

bool Screen::LeaveFullscreen() {
    held_crtc_ = 0;
    GiveGammaBack();
    if (fullscreen_) SDL_SetWindowFullscreen(window_, 0);
    fullscreen_ = false;
    real_mode_ = false;
    // SDL puts its idea of the desktop mode back; this puts back what the user really had.
    return !desktop_recorded_ || !mode_changed_ || desktop_.Restore();
}

Status Screen::GiveModeBack() {
    mode_wanted_ = false;
    if (!LeaveFullscreen()) return Status{DDERR_GENERIC, "could not give the desktop its display mode back"};
    return Status{};
}

void Screen::OnWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // SDL reports a lost focus a little late, and also when the focus merely went back to
            // the root as the window was unmapped; only another program's window takes the screen.
            focus_lost_ = desktop_.Connection()
                              ? FocusOf(desktop_.Connection(), static_cast<unsigned long>(handle_)) ==
                                    KeyboardFocus::Elsewhere
                              : true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            focus_seen_ = true;
            focus_lost_ = false;
            break;
        case SDL_WINDOWEVENT_TAKE_FOCUS:
            // The window manager offers the focus and leaves taking it to the window (WM_TAKE_FOCUS);
            // SDL doesn't take it. An offer that arrives after another window got the focus is
            // stale, and is not taken.
            if (!desktop_.Connection() ||
                FocusOf(desktop_.Connection(), static_cast<unsigned long>(handle_)) != KeyboardFocus::Elsewhere)
                SDL_SetWindowInputFocus(window_);
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            // A window brought back is the active one again, as a window manager would make it;
            // without one nobody else gives it the keyboard focus it lost when it went away.
            if (mode_wanted_ && focus_lost_) SDL_SetWindowInputFocus(window_);
            break;
        default:
            break;
    }
    FollowLoss();
}

void Screen::Poll() {
    _XDisplay* x_display = desktop_.Connection();
    if (!x_display || !window_ || !mode_wanted_) return;
    const Uint64 now = SDL_GetTicks64();
    if (now < next_focus_check_) return;
    next_focus_check_ = now + kFocusCheckMilliseconds;
    // SDL says nothing when the focus goes before SDL has reported having it (a focus that came and
    // went within its delay, or one the window never took), so the focus is also looked at here.
    const bool was_lost = focus_lost_;
    switch (FocusOf(x_display, static_cast<unsigned long>(handle_))) {
        case KeyboardFocus::Here:
            focus_seen_ = true;
            focus_lost_ = false;
            break;
        case KeyboardFocus::Elsewhere:
            // Before the window has ever had the focus, the focus is still where the program was
            // started from; that is no loss.
            if (focus_seen_) focus_lost_ = true;
            break;
        case KeyboardFocus::Nowhere:
            break;
    }
    if (focus_lost_ != was_lost) FollowLoss();
    if (fullscreen_ && held_crtc_ && !Away() && !desktop_.CrtcShows(held_crtc_, mode_width_, mode_height_))
        ScreenTakenAway();
}

bool Screen::AwayByTheWindow() const {
    const Uint32 flags = window_ ? SDL_GetWindowFlags(window_) : 0;
    return (flags & SDL_WINDOW_HIDDEN) || (flags & SDL_WINDOW_MINIMIZED) || focus_lost_;
}

bool Screen::Away() const { return AwayByTheWindow() || screen_taken_; }

void Screen::ScreenTakenAway() {
    screen_taken_ = true;
    held_crtc_ = 0;
    // The program's ramp goes first, so that the record made now holds the desktop's.
    GiveGammaBack();
    // What the other client set is the desktop now: leaving full screen puts it back over SDL's
    // own idea of the desktop's mode, and so would the watcher.
    if (desktop_recorded_) {
        desktop_.Record();
        watcher_.RecordAfresh();
    }
    FollowLoss();
}

void Screen::FollowLoss() {
    if (!mode_wanted_) return;
    // The screen is taken again only after the window itself has gone away and come back, as a
    // user does to ask for it.
    if (screen_taken_ && AwayByTheWindow()) screen_taken_ = false;
    const bool away = Away();
    if (away && fullscreen_) {
        LeaveFullscreen();
        loss_unreported_ = true;
    } else if (!away && !fullscreen_) {
        // A refusal leaves the mode lost; the next change of the window's state tries again.
        (void)EnterFullscreen();
    }
}

bool Screen::TakeLossReport() {
    const bool held = exclusive_ && !Away() && (!mode_wanted_ || fullscreen_);
    // A loss and its end within one pump must still be seen, so that the surfaces are restored.
    if (!held || loss_unreported_) {
        loss_unreported_ = false;
        return false;
    }
    return true;
}

Status Screen::Present(SDL_Surface* picture) {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    sdl_picture_resized_ = true;
    // A frame drawn in the pump that saw the screen go lands here, at the lost window's size; where
    // SDL can't show this window's pixels (depth 30) the chain shows every frame that is seen, and
    // this one, which nobody sees, is let go.
    if (!target && chain_.Ready() && Away()) return Status{};
    if (!target) {
        const int depth = desktop_.Connection() ? WindowDepth(desktop_.Connection(), static_cast<unsigned long>(handle_)) : 0;
        if (depth != 0 && depth != 16 && depth != 24)
            return SdlFailure(DDERR_SURFACELOST, "could not show the picture on this screen of depth " +
                                                     std::to_string(depth) +
                                                     ": SDL's window surface can't, and the X server's Present "
                                                     "extension with shared-memory pixmaps is not to be had here");
        return SdlFailure(DDERR_SURFACELOST, "could not reach the window's picture");
    }
    if (target->w == picture->w && target->h == picture->h) {
        if (SDL_BlitSurface(picture, nullptr, target, nullptr) != 0)
            return SdlFailure(DDERR_GENERIC, "could not show the picture");
    } else {
        // The largest rectangle of the picture's aspect that fits, centred, with black around it.
        SDL_Rect place;
        if (static_cast<long long>(target->w) * picture->h <= static_cast<long long>(target->h) * picture->w) {
            place.w = target->w;
            place.h = static_cast<int>(static_cast<long long>(target->w) * picture->h / picture->w);
        } else {
            place.h = target->h;
            place.w = static_cast<int>(static_cast<long long>(target->h) * picture->w / picture->h);
        }
        place.x = (target->w - place.w) / 2;
        place.y = (target->h - place.h) / 2;
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        // Linear filtering keeps the scaled text readable; it needs both sides in one 32-bit format.
        if (SDL_SoftStretchLinear(picture, nullptr, target, &place) != 0 &&
            SDL_BlitScaled(picture, nullptr, target, &place) != 0)
            return SdlFailure(DDERR_GENERIC, "could not show the picture");
    }
    if (SDL_UpdateWindowSurface(window_) != 0) return SdlFailure(DDERR_GENERIC, "could not show the picture");
    return Status{};
}

bool Screen::ChainShows() const {
    return chain_.Ready() && fullscreen_ && real_mode_ && !Away();
}

SDL_Surface* Screen::DirectTarget(int width, int height) {
    direct_is_chain_ = false;
    if (!window_) return nullptr;
    if (ChainShows() && width == chain_.Width() && height == chain_.Height()) {
        // Asked once, SDL makes its picture anew at the window's size again, letting go of one
        // made for the lost window's size (3 MB at 1024 x 768).
        if (sdl_picture_resized_) SDL_GetWindowSurface(window_);
        sdl_picture_resized_ = false;
        direct_is_chain_ = true;
        return chain_.Back();
    }
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target || target->w != width || target->h != height || target->format->format != SDL_PIXELFORMAT_XRGB8888)
        return nullptr;
    return target;
}

Status Screen::PresentDirect(bool wait) {
    // A frame that is not shown in time is left to the server; the next frame's loss test sees
    // whatever kept it (the window gone, the screen taken).
    if (direct_is_chain_) {
        chain_.Present(wait);
        return Status{};
    }
    if (SDL_UpdateWindowSurface(window_) != 0) return SdlFailure(DDERR_GENERIC, "could not show the picture");
    return Status{};
}

bool Screen::FindGammaRamp() {
    _XDisplay* x_display = desktop_.Connection();
    if (!x_display || !window_) return false;
    int x = 0, y = 0, w = 0, h = 0;
    if (!WindowArea(x_display, static_cast<unsigned long>(handle_), x, y, w, h)) return false;
    return gamma_.ChooseCrtc(x, y, w, h) != 0;
}

Status Screen::ReadGammaRamp(DDGAMMARAMP& ramp) {
    if (!gamma_.ReadRamp(ramp.red, ramp.green, ramp.blue))
        return Status{DDERR_GENERIC, "could not read the gamma ramp of the screen"};
    return Status{};
}

Status Screen::WriteGammaRamp(const DDGAMMARAMP& ramp) {
    if (!mode_wanted_ || !fullscreen_ || Away())
        return Status{DDERR_NOEXCLUSIVEMODE, "could not set the gamma ramp: the program does not hold the screen"};
    watcher_.WillSetRamp(gamma_.Chosen());
    const std::string refused = gamma_.WriteRamp(ramp.red, ramp.green, ramp.blue);
    if (!refused.empty()) return Status{DDERR_GENERIC, refused};
    return Status{};
}

void Screen::GiveGammaBack() { gamma_.RestoreDesktop(); }

void Screen::GiveBackAll() {
    chain_.Close();
    GiveGammaBack();
    if (window_) {
        if (fullscreen_) SDL_SetWindowFullscreen(window_, 0);
        fullscreen_ = false;
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    if (TTF_WasInit()) TTF_Quit();
    SDL_Quit();
    if (desktop_.Connection()) CrtcGamma::FilterErrorsOf(desktop_.Connection());
    // A program that never changed the mode has nothing to put back over what others did since.
    if (desktop_recorded_ && mode_changed_) desktop_.Restore();
    gamma_.Close();
    desktop_.Close();
    desktop_recorded_ = false;
    watcher_.GivenBack();
}
