// The layer's hold on the screen: the SDL window, the exclusive full-screen mode, the loss of that
// mode and its return, presenting a picture, and giving the desktop back as it was found.
//
// LIMITATIONS: the flip waits for the vertical blank only on the real mode of an X server with the
// Present extension and shared-memory pixmaps, in a window of depth 24 (see present_chain.h), and
// unless VARNOK_VSYNC=0 asks otherwise. Everywhere else it goes through SDL's window surface
// (shared-memory XShm with the framebuffer hint off), which has no vertical-blank wait on X11, and
// never waits. Either way the back buffer is drawn straight into what is presented on the real mode.
// Where the screen offers no 640 x 480 mode the picture is scaled to the desktop's mode with its
// aspect kept. The gamma ramp is XRandR's, so there is none outside X11 (a Wayland session, for one).
#pragma once

#include <SDL.h>

#include <cstdint>

#include "display/platform.h"
#include "platform/x11/crtc_gamma.h"
#include "platform/x11/present_chain.h"
#include "platform/x11/watcher.h"
#include "platform/x11/screen_config.h"

class Screen {
public:
    Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Starts the desktop's watcher, then SDL and SDL_ttf, and creates the window, hidden; the
    // result stays in OpenStatus().
    void Open();
    const Status& OpenStatus() const { return open_status_; }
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
    // report, and loses or retakes the mode to match.
    void Poll();
    // Whether the exclusive mode is held right now; a loss counts once even if it ended already.
    bool TakeLossReport();

    // Whether the screen under the window has a hardware gamma ramp; picks that screen's CRTC.
    bool FindGammaRamp();
    // The ramp of the screen under the window now, and setting the program's ramp on it. Setting
    // fails while the exclusive mode is lost: the desktop has its own ramp then.
    Status ReadGammaRamp(DDGAMMARAMP& ramp);
    Status WriteGammaRamp(const DDGAMMARAMP& ramp);
    // Puts the desktop's own ramp back wherever the program set one.
    void GiveGammaBack();

    // Shows the picture: one to one on the real mode, scaled with its aspect kept otherwise.
    Status Present(SDL_Surface* picture);
    // What is presented next when it is exactly width x height in 32-bit XRGB, so that a back buffer
    // can be drawn where it is shown: an idle pixmap of the paced flip, or the window's own picture;
    // otherwise null. The same one until PresentDirect, and valid until the next event pump, which
    // may make the window's picture anew.
    SDL_Surface* DirectTarget(int width, int height);
    // Shows what was drawn into DirectTarget; with wait, a paced flip returns once the frame is
    // shown (or its bound has passed).
    Status PresentDirect(bool wait);

    // Gives the desktop back (mode, window, SDL) whatever state the program left it in.
    void GiveBackAll();

private:
    Status EnterFullscreen();
    // False when the desktop's configuration could not be put back.
    bool LeaveFullscreen();
    void FollowLoss();
    // Records the desktop's configuration and ramps as they are now, here and in the watcher.
    void RecordDesktop();
    // Hidden, minimised, or the keyboard focus went to another window; or, until one of those,
    // another client changed the mode under the program.
    bool Away() const;
    bool AwayByTheWindow() const;
    // Another client has changed the mode of the program's CRTC, or switched it off: a loss, after
    // which the user's change stands.
    void ScreenTakenAway();
    // Frames go through the chain now: it stands ready and the window shows the real mode.
    bool ChainShows() const;

    Status open_status_{DDERR_GENERIC, "the display has not been opened"};
    SDL_Window* window_ = nullptr;
    HWND handle_ = 0;
    // Puts the desktop back if the process ends without GiveBackAll.
    DesktopWatcher watcher_;
    XrandrScreen desktop_;
    bool desktop_recorded_ = false;
    CrtcGamma gamma_;

    bool exclusive_ = false;
    bool show_deferred_ = false;
    // The program has changed the screen's mode, so there is a desktop to give back.
    bool mode_changed_ = false;
    // The program asked for a mode and hasn't given it back.
    bool mode_wanted_ = false;
    int mode_width_ = 0;
    int mode_height_ = 0;
    bool fullscreen_ = false;
    // Full screen at the mode asked for, not scaled onto another.
    bool real_mode_ = false;

    // The Present chain, made at the first full screen on the real mode where the flip is paced or
    // SDL's window surface can't show the window's pixels (depth 30), unless the server refuses.
    PresentChain chain_;
    bool pacing_wanted_ = true;
    bool chain_tried_ = false;
    // What the last DirectTarget handed out is one of the chain's pixmaps.
    bool direct_is_chain_ = false;
    // SDL's window picture may have been made at another size while the mode was lost; SDL keeps
    // it until asked for the picture again, which the chain never does.
    bool sdl_picture_resized_ = false;

    // The CRTC that shows the program's mode while it holds the screen at the real mode, else 0.
    unsigned long held_crtc_ = 0;
    bool screen_taken_ = false;

    bool focus_lost_ = false;
    // The window has had the keyboard focus at least once.
    bool focus_seen_ = false;
    // Each look at the focus is a few round trips to the server, so it is made at most this often.
    static constexpr Uint64 kFocusCheckMilliseconds = 50;
    Uint64 next_focus_check_ = 0;
    bool loss_unreported_ = false;
};
