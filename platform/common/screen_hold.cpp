// The order of the desktop's parts' calls as the program takes the screen, loses it, takes it
// again and ends.
#include "platform/common/screen_hold.h"

#include <string>

void ScreenHold::UseRamps(RampSource* source) {
    gamma_.reset();
    if (source) gamma_.emplace(*source);
}

Status ScreenHold::SetExclusive(bool exclusive) {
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

void ScreenHold::Show() {
    // A window mapped over another program's full screen would cover it, and without a window
    // manager a toolkit gives a window it shows the keyboard focus, which takes that program's
    // screen. So the claim is taken here already, and a program that does not get it stays unseen.
    if (claim_ && !claim_->Claim()) {
        show_deferred_ = true;
        return;
    }
    toolkit_.ShowWindow();
}

Status ScreenHold::TakeMode(int width, int height, int bits_per_pixel) {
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

Status ScreenHold::EnterFullscreen() {
    const bool regain = mode_changed_;
    if (record_) record_->WillChangeMode(regain);
    // What the user set while the program was away is the desktop's ramp now: recorded before the
    // mode changes, as setting a mode may reset a monitor's ramp.
    if (regain && gamma_) gamma_->Record();
    mode_changed_ = true;
    desktop_back_ = false;
    bool real_mode = false;
    ScreenArea bounds;
    if (const Status entered = toolkit_.EnterFullScreen(mode_width_, mode_height_, real_mode, bounds); entered.Failed())
        return entered;
    fullscreen_ = true;
    real_mode_ = real_mode;
    host_.CoverScreen(bounds, real_mode, mode_width_, mode_height_);
    // The paced flip serves the window at the real mode; a refusal leaves the frames to the
    // toolkit, unpaced.
    if (real_mode && frames_) flip_ = frames_->OpenPacedFlip(mode_width_, mode_height_, pacing_wanted_);
    // The window's monitor is chosen again, on the ramps recorded now.
    if (regain && gamma_) FindGammaRamp();
    return Status{};
}

Status ScreenHold::LeaveFullscreen() {
    GiveGammaBack();
    host_.LeaveScreen();
    if (fullscreen_) toolkit_.LeaveFullScreen();
    fullscreen_ = false;
    real_mode_ = false;
    // The toolkit puts its idea of the desktop mode back; this puts back what the user really had.
    // Once given back (at a loss), it is not given back again at the program's end: what the user
    // changed meanwhile stands.
    if (!mode_changed_ || desktop_back_) return Status{};
    const Status back = record_ ? record_->GiveModeBack() : Status{};
    desktop_back_ = !back.Failed();
    return back;
}

Status ScreenHold::GiveModeBack() {
    rules_.SetModeWanted(false);
    return LeaveFullscreen();
}

void ScreenHold::FocusLostReported() {
    // Only another program's window takes the screen.
    rules_.FocusLostReported(host_.Focus());
    FollowLoss();
}

void ScreenHold::FocusGained() {
    rules_.FocusGained();
    FollowLoss();
}

void ScreenHold::FocusOffered() {
    // An offer that arrives after another window got the focus is stale, and is not taken.
    if (host_.Focus() != KeyboardFocus::Elsewhere) toolkit_.TakeInputFocus();
    FollowLoss();
}

void ScreenHold::ShownAgain() {
    if (rules_.RetakeFocusOnShow()) toolkit_.TakeInputFocus();
    FollowLoss();
}

void ScreenHold::WindowChanged() { FollowLoss(); }

void ScreenHold::Poll() {
    if (!toolkit_.HasWindow() || window_gone_) return;
    host_.SeeLostConnection();
    const std::uint64_t now = toolkit_.Milliseconds();
    if (now < next_look_) return;
    next_look_ = now + kLookMilliseconds;
    if (host_.WindowGone()) {
        window_gone_ = true;
        return;
    }
    // Another program started now must be refused as long as this one holds the screen, lost or
    // not. Whether it had to be taken back changes nothing here: the claim is the program's either
    // way.
    if (exclusive_ && claim_) (void)claim_->Keep();
    if (!rules_.ModeWanted()) return;
    // The window system says nothing when the focus goes before it has reported having it (a focus
    // that came and went within its delay, or one the window never took), so it is looked at here.
    const KeyboardFocus focus = host_.Focus();
    if (focus == KeyboardFocus::Unknown) return;
    if (rules_.FocusLooked(focus)) FollowLoss();
    if (fullscreen_ && !Away() && record_ && !record_->FollowMode()) ScreenTakenAway();
}

void ScreenHold::LookAtWindow() {
    host_.SeeLostConnection();
    if (toolkit_.HasWindow() && !window_gone_ && host_.WindowGone()) window_gone_ = true;
}

bool ScreenHold::FailedForTheWindowGone(bool remember) {
    host_.SeeLostConnection();
    const bool gone = window_gone_ || host_.WindowGone();
    if (gone && remember) window_gone_ = true;
    return gone;
}

std::uint32_t ScreenHold::IdleWaitMilliseconds() const {
    if (!toolkit_.HasWindow() || !rules_.ModeWanted() || !Away()) return 0;
    const std::uint64_t now = toolkit_.Milliseconds();
    if (now >= next_look_) return 1;
    return static_cast<std::uint32_t>(next_look_ - now);
}

void ScreenHold::ScreenTakenAway() {
    rules_.ScreenTaken();
    // The program's ramp goes first, so that the desktop recorded now holds the desktop's.
    GiveGammaBack();
    if (record_) record_->ModeTakenAway();
    FollowLoss();
}

void ScreenHold::FollowLoss() {
    switch (rules_.Follow(toolkit_.Hidden(), fullscreen_)) {
        case LossRules::Step::Leave:
            // A mode that could not go back is the record's to report; the screen is lost either way.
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

bool ScreenHold::HeldSinceLastAsked() {
    const bool held = rules_.HeldSinceLastAsked(exclusive_, toolkit_.Hidden(), fullscreen_);
    return held && !window_gone_;
}

bool ScreenHold::FindGammaRamp() {
    MonitorPlace place;
    return toolkit_.HasWindow() && gamma_ && host_.WindowMonitor(place) && gamma_->Find(place);
}

Status ScreenHold::ReadGammaRamp(DDGAMMARAMP& ramp) {
    if (!gamma_) return Status{DDERR_GENERIC, "could not read the gamma ramp of the screen"};
    return gamma_->Read(ramp);
}

Status ScreenHold::WriteGammaRamp(const DDGAMMARAMP& ramp) {
    if (!rules_.ModeWanted() || !fullscreen_ || Away())
        return Status{DDERR_NOEXCLUSIVEMODE, "could not set the gamma ramp: the program does not hold the screen"};
    if (!gamma_) return Status{DDERR_GENERIC, "the screen has no gamma ramp to set"};
    return gamma_->Write(ramp);
}

void ScreenHold::GiveGammaBack() {
    // A ramp that could not go back still counts as the program's: the next give-back tries it
    // again, and the desktop leaves it to whoever puts the desktop back after the program.
    if (gamma_) (void)gamma_->GiveBack();
}

void ScreenHold::GiveBackAll() {
    if (given_back_) return;
    given_back_ = true;
    toolkit_.ForgetFlip();
    flip_ = nullptr;
    // After a loss the desktop had everything back already; what the user changed since stands.
    const bool mode_held = mode_changed_ && !desktop_back_;
    GiveGammaBack();
    host_.BeforeToolkitEnds();
    if (toolkit_.HasWindow()) {
        if (fullscreen_) toolkit_.LeaveFullScreen();
        fullscreen_ = false;
        toolkit_.DestroyWindow();
        host_.WindowDestroyed();
    }
    toolkit_.Stop();
    host_.GiveBackAll(mode_held);
}
