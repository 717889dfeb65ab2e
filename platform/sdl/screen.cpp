// The SDL window and the screen it holds: mode switching through SDL's full screen (which sets the
// CRTC through XRandR on X11), following the window's state to lose and retake the mode, and
// presenting the back buffer; the rest is the desktop's.
#include "platform/sdl/screen.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/common/flip_pace.h"
#include "platform/common/letterbox.h"
#include "platform/sdl/native_window.h"
#include "platform/sdl/surface.h"
#include "platform/sdl/toolkit.h"
#include "platform/unix/end_signals.h"

namespace {

Status SdlFailure(std::int32_t code, const std::string& what) {
    return Status{SdlOutOfMemory() ? DDERR_OUTOFMEMORY : code, what + ": " + SdlReason("do so")};
}

}  // namespace

Screen::~Screen() { GiveBackAll(); }

void Screen::Open(const Status& started) {
    hold_.SetPacing(PacedFlipWanted(std::getenv("VARNOK_VSYNC")));
    if (started.Failed()) {
        open_status_ = started;
        return;
    }
    // On the monitor the program takes (the primary), where SDL's full screen then finds it.
    ScreenArea home;
    if (!hold_.Host().HomeArea(home)) {
        SDL_Rect first{0, 0, 0, 0};
        SDL_GetDisplayBounds(0, &first);
        home = ScreenArea{first.x, first.y, first.w, first.h};
    }
    window_ = SDL_CreateWindow("Varnok", home.x + 157, home.y + 108, 471, 375, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (!window_) {
        open_status_ = SdlFailure(DDERR_GENERIC, "could not create the window");
        return;
    }
    const NativeWindow native = NativeWindowOf(window_);
    handle_ = native.id ? static_cast<HWND>(native.id) : static_cast<HWND>(SDL_GetWindowID(window_));
    open_status_ = hold_.Host().AttachWindow(native);
}

void Screen::ShowWindow() {
    // SDL waits for the window manager to map the window, for good where it never does; the program
    // has changed nothing yet, so an end signal meanwhile ends it at once. One that came before is
    // the pump's to see: the window is not shown at all.
    if (EndRequested()) return;
    {
        const EndAtOnce end_at_once;
        SDL_ShowWindow(window_);
    }
    SDL_RaiseWindow(window_);
}

Status Screen::EnterFullScreen(int width, int height, bool& real_mode, ScreenArea& area) {
    target_.known = false;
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
        if (mode.w != width || mode.h != height) continue;
        if (!found || mode.refresh_rate > wanted.refresh_rate) wanted = mode;
        found = true;
    }
    SDL_Rect bounds;
    SDL_GetDisplayBounds(display, &bounds);
    if (found) {
        // Without the window's own full-screen mode SDL would pick the mode nearest the window's size.
        SDL_SetWindowSize(window_, width, height);
        SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        const std::string what = "could not set the display mode " + std::to_string(width) + " x " + std::to_string(height);
        if (SDL_SetWindowDisplayMode(window_, &wanted) != 0) return SdlFailure(DDERR_UNSUPPORTEDMODE, what);
        if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) return SdlFailure(DDERR_UNSUPPORTEDMODE, what);
    } else {
        if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            return SdlFailure(DDERR_UNSUPPORTEDMODE, "could not take the whole screen");
    }
    real_mode = found;
    SDL_DisplayMode current{};
    refresh_hz_ = SDL_GetCurrentDisplayMode(display, &current) == 0 ? current.refresh_rate : 0;
    SDL_GetDisplayBounds(display, &bounds);
    area = ScreenArea{bounds.x, bounds.y, bounds.w, bounds.h};
    return Status{};
}

void Screen::LeaveFullScreen() {
    target_.known = false;
    SDL_SetWindowFullscreen(window_, 0);
}

bool Screen::Hidden() const {
    const Uint32 flags = window_ ? SDL_GetWindowFlags(window_) : 0;
    return (flags & SDL_WINDOW_HIDDEN) || (flags & SDL_WINDOW_MINIMIZED);
}

void Screen::TakeInputFocus() { SDL_SetWindowInputFocus(window_); }

std::uint64_t Screen::Milliseconds() const { return SDL_GetTicks64(); }

void Screen::ForgetFlip() {
    target_.known = false;
    flip_surfaces_.clear();
}

void Screen::DestroyWindow() {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
}

void Screen::Stop() { StopToolkit(); }

void Screen::OnWindowEvent(const SDL_WindowEvent& event) {
    target_.known = false;
    switch (event.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // SDL reports a lost focus a little late, and also when the focus merely went back to
            // the root as the window was unmapped.
            hold_.FocusLostReported();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            hold_.FocusGained();
            break;
        case SDL_WINDOWEVENT_TAKE_FOCUS:
            // The window manager offers the focus and leaves taking it to the window (WM_TAKE_FOCUS);
            // SDL doesn't take it.
            hold_.FocusOffered();
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            hold_.ShownAgain();
            break;
        default:
            hold_.WindowChanged();
            break;
    }
}

void Screen::Poll() {
    target_.known = false;
    hold_.Poll();
}

Status Screen::Present(SDL_Surface* picture, bool wait) {
    target_.known = false;
    const Status shown = PresentOnWindow(picture);
    // A window another client has destroyed fails whatever is shown on it; the frame is let go,
    // and the next pump ends the program as at a close request.
    if (shown.Failed() && hold_.FailedForTheWindowGone(true)) return Status{};
    if (!shown.Failed() && wait) PaceByTheClock();
    return shown;
}

void Screen::PaceByTheClock() {
    if (!hold_.PacingWanted()) return;
    std::this_thread::sleep_for(timer_.Wait(RefreshTimer::Clock::now(), refresh_hz_));
}

Status Screen::PresentOnWindow(SDL_Surface* picture) {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    sdl_picture_resized_ = true;
    // A frame drawn in the pump that saw the screen go lands here, at the lost window's size; where
    // SDL can't show this window's pixels (depth 30) the paced flip shows every frame that is seen,
    // and this one, which nobody sees, is let go.
    if (!target && hold_.Flip() && hold_.Away()) return Status{};
    if (!target) {
        const int depth = hold_.Host().WindowDepth();
        if (depth != 0 && depth != 16 && depth != 24) {
            const std::string refused = hold_.FlipRefusal();
            return SdlFailure(DDERR_SURFACELOST, "could not show the picture on this screen of depth " +
                                                     std::to_string(depth) + ": SDL's window surface can't, and " +
                                                     (refused.empty() ? std::string("there is no paced flip here")
                                                                      : "the paced flip was refused: " + refused));
        }
        return SdlFailure(DDERR_SURFACELOST, "could not reach the window's picture");
    }
    if (target->w == picture->w && target->h == picture->h) {
        if (SDL_BlitSurface(picture, nullptr, target, nullptr) != 0)
            return SdlFailure(DDERR_GENERIC, "could not show the picture");
    } else {
        const PlaceRect box = LetterboxRect(picture->w, picture->h, target->w, target->h);
        SDL_Rect place{box.x, box.y, box.w, box.h};
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        // Linear filtering keeps the scaled text readable; it needs both sides in one 32-bit format.
        if (SDL_SoftStretchLinear(picture, nullptr, target, &place) != 0 &&
            SDL_BlitScaled(picture, nullptr, target, &place) != 0)
            return SdlFailure(DDERR_GENERIC, "could not show the picture");
    }
    if (SDL_UpdateWindowSurface(window_) != 0) return SdlFailure(DDERR_GENERIC, "could not show the picture");
    return Status{};
}

SDL_Surface* Screen::SurfaceOver(const PixelView& view) {
    if (!view.pixels) return nullptr;
    SurfacePtr& surface = flip_surfaces_[view.pixels];
    if (!surface)
        surface.reset(SDL_CreateRGBSurfaceWithFormatFrom(view.pixels, view.width, view.height, 32, view.pitch,
                                                         SDL_PIXELFORMAT_XRGB8888));
    return surface.get();
}

SDL_Surface* Screen::DirectTarget(int width, int height) {
    // A frame asks for its target at every copy and line of text; it stays what it was until the
    // frame is shown or the window system is heard from again.
    if (!target_.known || target_.width != width || target_.height != height) {
        target_.surface = FindDirectTarget(width, height);
        target_.width = width;
        target_.height = height;
        target_.known = true;
    }
    return target_.surface;
}

SDL_Surface* Screen::FindDirectTarget(int width, int height) {
    direct_is_flip_ = false;
    if (!window_) return nullptr;
    PacedFlip* flip = hold_.Flip();
    if (hold_.FlipShows() && width == flip->Width() && height == flip->Height()) {
        // Asked once, SDL makes its picture anew at the window's size again, letting go of one
        // made for the lost window's size (3 MB at 1024 x 768).
        if (sdl_picture_resized_) SDL_GetWindowSurface(window_);
        sdl_picture_resized_ = false;
        direct_is_flip_ = true;
        return SurfaceOver(flip->Back());
    }
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target || target->w != width || target->h != height || target->format->format != SDL_PIXELFORMAT_XRGB8888)
        return nullptr;
    return target;
}

Status Screen::PresentDirect(bool wait) {
    target_.known = false;
    // A frame that is not shown in time is left to the server; the next frame's loss test sees
    // whatever kept it (the window gone, the screen taken).
    if (direct_is_flip_) {
        (void)hold_.Flip()->Present(wait);
        return Status{};
    }
    if (SDL_UpdateWindowSurface(window_) == 0) {
        if (wait) PaceByTheClock();
        return Status{};
    }
    if (hold_.FailedForTheWindowGone(false)) return Status{};
    return SdlFailure(DDERR_GENERIC, "could not show the picture");
}
