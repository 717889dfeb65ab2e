// The layer's hold on the screen: the SDL window, the exclusive full-screen mode, the loss of that
// mode and its return, presenting a picture, and giving the desktop back as it was found. What SDL
// does not do (the claim, the desktop's record, the focus, the paced flip) it asks of the desktop
// system through the desktop's parts (desktop/desktop.h), and the gamma ramp of a ramp source.
//
// LIMITATIONS: the flip waits for the vertical blank only where the desktop offers a paced flip
// that paces (the Present chain on an X server, the compositor's frame callbacks on Wayland), and
// unless VARNOK_VSYNC=0 asks otherwise. Where the desktop offers no flip the frames go through SDL's
// window surface, which has no vertical-blank wait, and never wait. Either way the back buffer is
// drawn straight into what is presented on the real mode. Where the screen offers no mode of the
// size asked for, the picture is scaled to the desktop's mode with its aspect kept. There is no
// gamma ramp without a ramp source, or where the source has none for the window's monitor.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>

#include "display/platform.h"
#include <optional>

#include "platform/common/gamma_ramp.h"
#include "platform/common/loss_rules.h"
#include "platform/desktop/desktop.h"
#include "platform/sdl/surface.h"

class Screen {
public:
    explicit Screen(const DesktopParts& desktop)
        : host_(*desktop.host), claim_(desktop.claim), record_(desktop.record), frames_(desktop.frames), box_(desktop.box) {}
    // A desktop that is a host alone.
    explicit Screen(WindowHost& host) : Screen(DesktopParts{&host}) {}
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Creates the window, hidden, unless starting has already failed; the result stays in
    // OpenStatus().
    void Open(const Status& started);
    const Status& OpenStatus() const { return open_status_; }
    // The ramp source for the window's monitors, once the window is attached; none: no gamma ramp.
    void UseRamps(RampSource* source);
    SDL_Window* Window() const { return window_; }
    HWND Handle() const { return handle_; }

    // The cooperative level: the window asks for the whole screen, or gives it back. One program
    // holds a display's exclusive level at a time; asking while another holds it fails.
    Status SetExclusive(bool exclusive);
    // Maps and raises the window, claiming the screen for it; while another program holds the
    // screen, the window is mapped only once this one holds it.
    void Show();
    bool Exclusive() const { return exclusive_; }
    // Takes the screen at this mode in full screen; the real mode where offered, else scaled.
    Status TakeMode(int width, int height, int bits_per_pixel);
    // Leaves full screen and puts the desktop's own mode back.
    Status GiveModeBack();
    // The size of the mode last taken; 0 before any.
    int ModeWidth() const { return mode_width_; }
    int ModeHeight() const { return mode_height_; }

    // Follows the window's state from its events; loses or retakes the mode to match.
    void OnWindowEvent(const SDL_WindowEvent& event);
    // Called on every pump: looks at the keyboard focus now and then, for the changes SDL doesn't
    // report, and at whether the program's monitor still shows its mode; loses or retakes the mode
    // to match. It also sees that the window is still there and the one-instance claim still held.
    void Poll();
    // While the mode is lost the program only waits for it to come back: how long the next pump may
    // block on the window system's events, up to the next look at the focus; 0 while it is held.
    Uint32 IdleWaitMilliseconds() const;
    // True while the exclusive mode is held; false when it is lost now, or was lost since the last
    // call (a loss counts once even if it ended already), or the window is gone.
    bool HeldSinceLastAsked();
    // Another client has destroyed the window (seen at Poll): there is nothing left to show on, and
    // the program is to end as at a close request.
    bool WindowGone() const { return window_gone_; }
    // Asks the desktop now whether the window is still there (a connection the desktop system
    // ended is reported there, and ends the program).
    void LookAtWindow();

    // Whether the screen under the window has a hardware gamma ramp; picks that screen's ramp.
    bool FindGammaRamp();
    // The ramp of the screen under the window now, and setting the program's ramp on it. Setting
    // fails while the exclusive mode is lost: the desktop has its own ramp then.
    Status ReadGammaRamp(DDGAMMARAMP& ramp);
    Status WriteGammaRamp(const DDGAMMARAMP& ramp);
    // Puts the desktop's own ramp back wherever the program set one.
    void GiveGammaBack();
    // The ramp source's name, for texts; empty without one.
    std::string_view RampSourceName() const { return gamma_ ? gamma_->Name() : std::string_view{}; }
    // The desktop's FocusBox for the program's window (done where the desktop has nobody to focus
    // it): from another thread while the main thread waits for the box, and only then.
    bool FocusBox(const char* title) { return !box_ || box_->FocusBox(title); }

    // Shows the picture: one to one on the real mode, scaled with its aspect kept otherwise.
    Status Present(SDL_Surface* picture);
    // What is presented next when it is exactly width x height in 32-bit XRGB, so that a back buffer
    // can be drawn where it is shown: an idle frame of the paced flip, or the window's own picture;
    // otherwise null. The same one until PresentDirect, and valid until the next event pump, which
    // may make the window's picture anew.
    SDL_Surface* DirectTarget(int width, int height);
    // Shows what was drawn into DirectTarget; with wait, a paced flip returns once the frame is
    // shown (or its bound has passed).
    Status PresentDirect(bool wait);

    // Gives the desktop back (mode, window, SDL) whatever state the program left it in; the
    // destructor does it if nobody has.
    void GiveBackAll();

private:
    Status PresentOnWindow(SDL_Surface* picture);
    Status EnterFullscreen();
    // A failure when the desktop's configuration could not be put back.
    Status LeaveFullscreen();
    void FollowLoss();
    // Another client has changed the mode of the program's monitor, or switched it off: a loss,
    // after which the user's change stands.
    void ScreenTakenAway();
    // Hidden or minimised.
    bool Hidden() const;
    bool Away() const { return rules_.Away(Hidden()); }
    // Frames go through the paced flip now: it stands ready and the window shows the real mode.
    bool FlipShows() const;
    SDL_Surface* FindDirectTarget(int width, int height);
    // An SDL surface over the paced flip's frame, made once for each of its frames.
    SDL_Surface* SurfaceOver(const PixelView& view);

    WindowHost& host_;
    InstanceClaim* claim_;
    DesktopRecord* record_;
    FrameSink* frames_;
    BoxFocuser* box_;
    std::optional<GammaRamp> gamma_;
    Status open_status_{DDERR_GENERIC, "the display has not been opened"};
    SDL_Window* window_ = nullptr;
    HWND handle_ = 0;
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

    // The desktop's paced flip, asked for at each full screen on the real mode; null where there is
    // none, or frames go through SDL's window surface.
    PacedFlip* flip_ = nullptr;
    bool pacing_wanted_ = true;
    std::map<void*, SurfacePtr> flip_surfaces_;
    // What the last DirectTarget handed out is one of the paced flip's frames.
    bool direct_is_flip_ = false;
    // What DirectTarget last found, until the frame is shown or the window system is heard from.
    struct Target {
        bool known = false;
        int width = 0;
        int height = 0;
        SDL_Surface* surface = nullptr;
    };
    Target target_;
    // SDL's window picture may have been made at another size while the mode was lost; SDL keeps
    // it until asked for the picture again, which the paced flip never does.
    bool sdl_picture_resized_ = false;

    bool window_gone_ = false;

    // Each look at the focus is a few round trips to the server, so it is made at most this often.
    static constexpr Uint64 kFocusCheckMilliseconds = 50;
    Uint64 next_focus_check_ = 0;
};
