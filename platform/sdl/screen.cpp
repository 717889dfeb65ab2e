// The SDL window and the screen it holds: mode switching through SDL's full screen (which sets the
// CRTC through XRandR on X11), following the window's state to lose and retake the mode, and
// presenting the back buffer; the rest is the desktop's.
#include "platform/sdl/screen.h"

#include <cstdlib>
#include <string>

#include "platform/common/flip_pace.h"
#include "platform/common/letterbox.h"
#include "platform/sdl/native_window.h"
#include "platform/sdl/surface.h"
#include "platform/sdl/toolkit.h"

namespace {

Status SdlFailure(std::int32_t code, const std::string& what) {
    return Status{SdlOutOfMemory() ? DDERR_OUTOFMEMORY : code, what + ": " + SdlReason("do so")};
}

}  // namespace

Screen::~Screen() { GiveBackAll(); }

void Screen::Open(const Status& started) {
    pacing_wanted_ = PacedFlipWanted(std::getenv("VARNOK_VSYNC"));
    if (started.Failed()) {
        open_status_ = started;
        return;
    }
    // On the monitor the program takes (the primary), where SDL's full screen then finds it.
    ScreenArea home;
    if (!host_.HomeArea(home)) {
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
    open_status_ = host_.AttachWindow(native);
}

void Screen::UseRamps(RampSource* source) {
    gamma_.reset();
    if (source) gamma_.emplace(*source);
}

Status Screen::SetExclusive(bool exclusive) {
    if (!exclusive) {
        exclusive_ = false;
        if (claim_) claim_->Release();
        return Status{};
    }
    if (claim_ && !claim_->Claim()) {
        const std::string display = host_.DisplayName();
        return Status{DDERR_EXCLUSIVEMODEALREADYSET,
                      "could not take the screen: another Varnok already holds " +
                          (display.empty() ? std::string("this display") : "display " + display) +
                          " exclusively; only one can hold it at a time"};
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
    if (claim_ && !claim_->Claim()) {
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
    rules_.SetModeWanted(true);
    mode_width_ = width;
    mode_height_ = height;
    return EnterFullscreen();
}

Status Screen::EnterFullscreen() {
    target_.known = false;
    const bool regain = mode_changed_;
    if (record_) record_->WillChangeMode(regain);
    mode_changed_ = true;
    desktop_back_ = false;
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

    SDL_GetDisplayBounds(display, &bounds);
    host_.CoverScreen(ScreenArea{bounds.x, bounds.y, bounds.w, bounds.h}, found, mode_width_, mode_height_);
    // The paced flip serves the window at the real mode; a refusal leaves the flip to SDL's window
    // surface, unpaced.
    if (found && frames_) flip_ = frames_->OpenPacedFlip(mode_width_, mode_height_, pacing_wanted_);
    // What the user set while the program was away is the desktop's ramp now, and the window's
    // monitor is chosen again on that record.
    if (regain && gamma_) {
        gamma_->Record();
        FindGammaRamp();
    }
    return Status{};
}

Status Screen::LeaveFullscreen() {
    target_.known = false;
    GiveGammaBack();
    host_.LeaveScreen();
    if (fullscreen_) SDL_SetWindowFullscreen(window_, 0);
    fullscreen_ = false;
    real_mode_ = false;
    // SDL puts its idea of the desktop mode back; this puts back what the user really had. Once
    // given back (at a loss), it is not given back again at the program's end: what the user
    // changed meanwhile stands.
    if (!mode_changed_ || desktop_back_) return Status{};
    const Status back = record_ ? record_->GiveModeBack() : Status{};
    desktop_back_ = !back.Failed();
    return back;
}

Status Screen::GiveModeBack() {
    rules_.SetModeWanted(false);
    return LeaveFullscreen();
}

void Screen::OnWindowEvent(const SDL_WindowEvent& event) {
    target_.known = false;
    switch (event.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // SDL reports a lost focus a little late, and also when the focus merely went back to
            // the root as the window was unmapped; only another program's window takes the screen.
            rules_.FocusLostReported(host_.Focus());
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            rules_.FocusGained();
            break;
        case SDL_WINDOWEVENT_TAKE_FOCUS:
            // The window manager offers the focus and leaves taking it to the window (WM_TAKE_FOCUS);
            // SDL doesn't take it. An offer that arrives after another window got the focus is
            // stale, and is not taken.
            if (host_.Focus() != KeyboardFocus::Elsewhere) SDL_SetWindowInputFocus(window_);
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            if (rules_.RetakeFocusOnShow()) SDL_SetWindowInputFocus(window_);
            break;
        default:
            break;
    }
    FollowLoss();
}

void Screen::Poll() {
    target_.known = false;
    if (!window_ || window_gone_) return;
    host_.SeeLostConnection();
    const Uint64 now = SDL_GetTicks64();
    if (now < next_focus_check_) return;
    next_focus_check_ = now + kFocusCheckMilliseconds;
    if (host_.WindowGone()) {
        window_gone_ = true;
        return;
    }
    // Another program started now must be refused as long as this one holds the screen, lost or not.
    // Whether it had to be taken back changes nothing here: the claim is the program's either way.
    if (exclusive_ && claim_) (void)claim_->Keep();
    if (!rules_.ModeWanted()) return;
    // SDL says nothing when the focus goes before SDL has reported having it (a focus that came and
    // went within its delay, or one the window never took), so the focus is also looked at here.
    const KeyboardFocus focus = host_.Focus();
    if (focus == KeyboardFocus::Unknown) return;
    if (rules_.FocusLooked(focus)) FollowLoss();
    if (fullscreen_ && !Away() && record_ && !record_->FollowMode()) ScreenTakenAway();
}

void Screen::LookAtWindow() {
    host_.SeeLostConnection();
    if (window_ && !window_gone_ && host_.WindowGone()) window_gone_ = true;
}

Uint32 Screen::IdleWaitMilliseconds() const {
    if (!window_ || !rules_.ModeWanted() || !Away()) return 0;
    const Uint64 now = SDL_GetTicks64();
    if (now >= next_focus_check_) return 1;
    return static_cast<Uint32>(next_focus_check_ - now);
}

bool Screen::Hidden() const {
    const Uint32 flags = window_ ? SDL_GetWindowFlags(window_) : 0;
    return (flags & SDL_WINDOW_HIDDEN) || (flags & SDL_WINDOW_MINIMIZED);
}

void Screen::ScreenTakenAway() {
    rules_.ScreenTaken();
    // The program's ramp goes first, so that the desktop recorded now holds the desktop's.
    GiveGammaBack();
    if (record_) record_->ModeTakenAway();
    FollowLoss();
}

void Screen::FollowLoss() {
    switch (rules_.Follow(Hidden(), fullscreen_)) {
        case LossRules::Step::Leave:
            (void)LeaveFullscreen();
            break;
        case LossRules::Step::Enter:
            // A refusal leaves the mode lost; the next change of the window's state tries again.
            (void)EnterFullscreen();
            break;
        case LossRules::Step::Stay:
            break;
    }
}

bool Screen::HeldSinceLastAsked() {
    const bool held = rules_.HeldSinceLastAsked(exclusive_, Hidden(), fullscreen_);
    return held && !window_gone_;
}

Status Screen::Present(SDL_Surface* picture) {
    target_.known = false;
    const Status shown = PresentOnWindow(picture);
    if (!shown.Failed()) return shown;
    host_.SeeLostConnection();
    // A window another client has destroyed fails whatever is shown on it; the frame is let go,
    // and the next pump ends the program as at a close request.
    if (window_gone_ || host_.WindowGone()) {
        window_gone_ = true;
        return Status{};
    }
    return shown;
}

Status Screen::PresentOnWindow(SDL_Surface* picture) {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    sdl_picture_resized_ = true;
    // A frame drawn in the pump that saw the screen go lands here, at the lost window's size; where
    // SDL can't show this window's pixels (depth 30) the paced flip shows every frame that is seen,
    // and this one, which nobody sees, is let go.
    if (!target && flip_ && Away()) return Status{};
    if (!target) {
        const int depth = host_.WindowDepth();
        if (depth != 0 && depth != 16 && depth != 24) {
            const std::string refused = frames_ ? frames_->FlipRefusal() : std::string{};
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

bool Screen::FlipShows() const { return flip_ && fullscreen_ && real_mode_ && !Away(); }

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
    if (FlipShows() && width == flip_->Width() && height == flip_->Height()) {
        // Asked once, SDL makes its picture anew at the window's size again, letting go of one
        // made for the lost window's size (3 MB at 1024 x 768).
        if (sdl_picture_resized_) SDL_GetWindowSurface(window_);
        sdl_picture_resized_ = false;
        direct_is_flip_ = true;
        return SurfaceOver(flip_->Back());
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
        (void)flip_->Present(wait);
        return Status{};
    }
    if (SDL_UpdateWindowSurface(window_) == 0) return Status{};
    host_.SeeLostConnection();
    if (window_gone_ || host_.WindowGone()) return Status{};
    return SdlFailure(DDERR_GENERIC, "could not show the picture");
}

bool Screen::FindGammaRamp() {
    MonitorPlace place;
    return window_ && gamma_ && host_.WindowMonitor(place) && gamma_->Find(place);
}

Status Screen::ReadGammaRamp(DDGAMMARAMP& ramp) {
    if (!gamma_) return Status{DDERR_GENERIC, "could not read the gamma ramp of the screen"};
    return gamma_->Read(ramp);
}

Status Screen::WriteGammaRamp(const DDGAMMARAMP& ramp) {
    if (!rules_.ModeWanted() || !fullscreen_ || Away())
        return Status{DDERR_NOEXCLUSIVEMODE, "could not set the gamma ramp: the program does not hold the screen"};
    if (!gamma_) return Status{DDERR_GENERIC, "the screen has no gamma ramp to set"};
    return gamma_->Write(ramp);
}

void Screen::GiveGammaBack() {
    // A ramp that could not go back still counts as the program's: the next give-back tries it
    // again, and the desktop leaves it to whoever puts the desktop back after the program.
    if (gamma_) (void)gamma_->GiveBack();
}

void Screen::GiveBackAll() {
    if (given_back_) return;
    given_back_ = true;
    target_.known = false;
    flip_surfaces_.clear();
    flip_ = nullptr;
    // After a loss the desktop had everything back already; what the user changed since stands.
    const bool mode_held = mode_changed_ && !desktop_back_;
    GiveGammaBack();
    host_.BeforeToolkitEnds();
    if (window_) {
        if (fullscreen_) SDL_SetWindowFullscreen(window_, 0);
        fullscreen_ = false;
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        host_.WindowDestroyed();
    }
    StopToolkit();
    host_.GiveBackAll(mode_held);
}
