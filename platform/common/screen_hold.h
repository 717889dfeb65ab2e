// The layer's hold on the screen, whatever the toolkit: the exclusive level, the window shown only
// with the claim, the mode taken, lost and taken again as the loss rules say, the gamma ramp set
// only while the screen is held, and the order in which the desktop's parts hear of each step at a
// take, a loss, a regain and the end. Pure C++ over the desktop's parts (desktop/desktop.h) and a
// small toolkit interface, HoldToolkit, for what only the toolkit can do (sdl/screen is one).
//
// LIMITATIONS: one window on one display. The focus and the monitor are looked at no more often
// than every 50 ms, as each look costs the desktop system a few round trips.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "display/platform.h"
#include "platform/common/gamma_ramp.h"
#include "platform/common/loss_rules.h"
#include "platform/desktop/desktop.h"

// What the hold asks of the toolkit's window.
class HoldToolkit {
public:
    virtual ~HoldToolkit() = default;
    // Whether the window is there: made, and not destroyed yet.
    virtual bool HasWindow() const = 0;
    // Maps and raises the window.
    virtual void ShowWindow() = 0;
    // Full screen at width x height: at that very mode where the display offers it (real_mode),
    // else over the desktop's own mode. bounds: where the display stands once it is done.
    virtual Status EnterFullScreen(int width, int height, bool& real_mode, ScreenArea& bounds) = 0;
    virtual void LeaveFullScreen() = 0;
    // Hidden or minimised.
    virtual bool Hidden() const = 0;
    // Gives the window the keyboard focus.
    virtual void TakeInputFocus() = 0;
    // A monotonic clock in milliseconds.
    virtual std::uint64_t Milliseconds() const = 0;
    // The end: the toolkit lets go of what it keeps over the paced flip's frames, destroys the
    // window, and stops.
    virtual void ForgetFlip() = 0;
    virtual void DestroyWindow() = 0;
    virtual void Stop() = 0;
};

class ScreenHold {
public:
    ScreenHold(const DesktopParts& desktop, HoldToolkit& toolkit)
        : host_(*desktop.host),
          claim_(desktop.claim),
          record_(desktop.record),
          frames_(desktop.frames),
          box_(desktop.box),
          toolkit_(toolkit) {}
    ScreenHold(const ScreenHold&) = delete;
    ScreenHold& operator=(const ScreenHold&) = delete;

    WindowHost& Host() { return host_; }

    // Whether frames are to wait for the display (a paced flip), as the user asked.
    void SetPacing(bool paced) { pacing_wanted_ = paced; }
    bool PacingWanted() const { return pacing_wanted_; }
    // The ramp source for the window's monitors; none: no gamma ramp.
    void UseRamps(RampSource* source);

    // The cooperative level: the window asks for the whole screen, or gives it back. One program
    // holds a display's exclusive level at a time; asking while another holds it fails.
    Status SetExclusive(bool exclusive);
    bool Exclusive() const { return exclusive_; }
    // Maps and raises the window, claiming the screen for it; while another program holds the
    // screen, the window is mapped only once this one holds it.
    void Show();
    // Takes the screen at this mode in full screen; the real mode where offered, else scaled.
    Status TakeMode(int width, int height, int bits_per_pixel);
    // Leaves full screen and puts the desktop's own mode back.
    Status GiveModeBack();
    int ModeWidth() const { return mode_width_; }
    int ModeHeight() const { return mode_height_; }

    // What the window system says of the window, as it says it; each may lose or retake the mode.
    // The focus reported lost (late, and also when it merely went back to the root as the window
    // was unmapped), or gained; offered by a window manager that leaves taking it to the window;
    // the window shown or restored; anything else of the window's state.
    void FocusLostReported();
    void FocusGained();
    void FocusOffered();
    void ShownAgain();
    void WindowChanged();
    // On every pump: sees a lost connection, and now and then looks at whether the window is still
    // there, keeps the claim, and looks at the focus and at whether the program's monitor still
    // shows its mode, for the changes the window system doesn't report.
    void Poll();
    // While the mode is lost the program only waits for it to come back: how long the next pump may
    // block on the window system's events, up to the next look; 0 while it is held.
    std::uint32_t IdleWaitMilliseconds() const;
    // True while the exclusive mode is held; false when it is lost now, or was lost since the last
    // call (a loss counts once even if it ended already), or the window is gone.
    bool HeldSinceLastAsked();
    // Another client has destroyed the window: the program is to end as at a close request.
    bool WindowGone() const { return window_gone_; }
    // Asks the desktop now whether the window is still there (a lost connection is reported there).
    void LookAtWindow();
    // After a failure to show a frame: whether the window's going is its reason (a lost connection
    // is reported first). With remember, the window counts as gone from now on.
    bool FailedForTheWindowGone(bool remember);

    // The desktop's paced flip while the window shows the real mode, else null; and whether frames
    // go through it now. Away: the screen counts as lost now.
    PacedFlip* Flip() const { return flip_; }
    bool FlipShows() const { return flip_ && fullscreen_ && real_mode_ && !Away(); }
    bool Away() const { return rules_.Away(toolkit_.Hidden()); }
    // Why the paced flip was refused, and the window's depth, for a report.
    std::string FlipRefusal() const { return frames_ ? frames_->FlipRefusal() : std::string{}; }

    // Whether the screen under the window has a hardware gamma ramp; picks that screen's ramp.
    bool FindGammaRamp();
    // The ramp of the screen under the window now, and setting the program's ramp on it. Setting
    // fails while the exclusive mode is lost: the desktop has its own ramp then.
    Status ReadGammaRamp(DDGAMMARAMP& ramp);
    Status WriteGammaRamp(const DDGAMMARAMP& ramp);
    // Puts the desktop's own ramp back wherever the program set one.
    void GiveGammaBack();
    std::string_view RampSourceName() const { return gamma_ ? gamma_->Name() : std::string_view{}; }
    // The desktop's focus for the error box (from another thread while the main one waits for the
    // box, and only then); done where the desktop has nobody to do it.
    bool FocusBox(const char* title) { return !box_ || box_->FocusBox(title); }

    // Gives the desktop back (mode, window, toolkit) whatever state the program left it in; once.
    void GiveBackAll();

private:
    Status EnterFullscreen();
    // A failure when the desktop's configuration could not be put back.
    Status LeaveFullscreen();
    void FollowLoss();
    // Another client has changed the mode of the program's monitor, or switched it off: a loss,
    // after which the user's change stands.
    void ScreenTakenAway();

    WindowHost& host_;
    InstanceClaim* claim_;
    DesktopRecord* record_;
    FrameSink* frames_;
    BoxFocuser* box_;
    HoldToolkit& toolkit_;
    std::optional<GammaRamp> gamma_;
    bool pacing_wanted_ = true;
    bool given_back_ = false;

    bool exclusive_ = false;
    bool show_deferred_ = false;
    // The program has changed the screen's mode, so there is a desktop to give back.
    bool mode_changed_ = false;
    // The desktop's configuration went back as the program last left full screen, and the program
    // has not taken the screen since.
    bool desktop_back_ = false;
    int mode_width_ = 0;
    int mode_height_ = 0;
    bool fullscreen_ = false;
    // Full screen at the mode asked for, not scaled onto another.
    bool real_mode_ = false;
    LossRules rules_;
    // The desktop's paced flip, asked for at each full screen on the real mode.
    PacedFlip* flip_ = nullptr;
    bool window_gone_ = false;

    static constexpr std::uint64_t kLookMilliseconds = 50;
    std::uint64_t next_look_ = 0;
};
