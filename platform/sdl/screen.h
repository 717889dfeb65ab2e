// The layer's hold on the screen on SDL: the window, full screen at a mode SDL offers, the window's
// events, and presenting a picture. The order of the hold itself (the claim, the mode lost and
// taken again, the ramp, the desktop given back as it was found) is common/screen_hold's, which
// asks the desktop's parts (desktop/desktop.h) and this for what SDL does.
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
#include <string_view>

#include "display/platform.h"
#include "platform/common/flip_pace.h"
#include "platform/common/screen_hold.h"
#include "platform/desktop/desktop.h"
#include "platform/sdl/surface.h"

class Screen : private HoldToolkit {
public:
    explicit Screen(const DesktopParts& desktop) : hold_(desktop, *this) {}
    // A desktop that is a host alone.
    explicit Screen(WindowHost& host) : Screen(DesktopParts{&host}) {}
    ~Screen() override;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Creates the window, hidden, unless starting has already failed; the result stays in
    // OpenStatus().
    void Open(const Status& started);
    const Status& OpenStatus() const { return open_status_; }
    // The ramp source for the window's monitors, once the window is attached; none: no gamma ramp.
    void UseRamps(RampSource* source) { hold_.UseRamps(source); }
    SDL_Window* Window() const { return window_; }
    HWND Handle() const { return handle_; }

    // The hold's (common/screen_hold.h): the cooperative level, showing the window, the mode.
    Status SetExclusive(bool exclusive) { return hold_.SetExclusive(exclusive); }
    void Show() { hold_.Show(); }
    bool Exclusive() const { return hold_.Exclusive(); }
    Status TakeMode(int width, int height, int bits_per_pixel) { return hold_.TakeMode(width, height, bits_per_pixel); }
    Status GiveModeBack() { return hold_.GiveModeBack(); }
    // The size of the mode last taken; 0 before any.
    int ModeWidth() const { return hold_.ModeWidth(); }
    int ModeHeight() const { return hold_.ModeHeight(); }

    // Follows the window's state from its events; loses or retakes the mode to match.
    void OnWindowEvent(const SDL_WindowEvent& event);
    // Called on every pump (ScreenHold::Poll).
    void Poll();
    Uint32 IdleWaitMilliseconds() const { return hold_.IdleWaitMilliseconds(); }
    bool HeldSinceLastAsked() { return hold_.HeldSinceLastAsked(); }
    bool WindowGone() const { return hold_.WindowGone(); }
    void LookAtWindow() { hold_.LookAtWindow(); }

    bool FindGammaRamp() { return hold_.FindGammaRamp(); }
    Status ReadGammaRamp(DDGAMMARAMP& ramp) { return hold_.ReadGammaRamp(ramp); }
    Status WriteGammaRamp(const DDGAMMARAMP& ramp) { return hold_.WriteGammaRamp(ramp); }
    void GiveGammaBack() { hold_.GiveGammaBack(); }
    // The ramp source's name, for texts; empty without one.
    std::string_view RampSourceName() const { return hold_.RampSourceName(); }
    bool FocusBox(const char* title) { return hold_.FocusBox(title); }

    // Shows the picture: one to one on the real mode, scaled with its aspect kept otherwise. With
    // wait, it then waits for the next refresh by the clock, as nothing else paces it.
    Status Present(SDL_Surface* picture, bool wait = false);
    // What is presented next when it is exactly width x height in 32-bit XRGB, so that a back buffer
    // can be drawn where it is shown: an idle frame of the paced flip, or the window's own picture;
    // otherwise null. The same one until PresentDirect, and valid until the next event pump, which
    // may make the window's picture anew.
    SDL_Surface* DirectTarget(int width, int height);
    // Shows what was drawn into DirectTarget; with wait, a paced flip returns once the frame is
    // shown (or its bound has passed), and a frame on the window's own picture waits for the next
    // refresh by the clock.
    Status PresentDirect(bool wait);

    // Gives the desktop back (mode, window, SDL) whatever state the program left it in; the
    // destructor does it if nobody has.
    void GiveBackAll() { hold_.GiveBackAll(); }

private:
    // What the hold asks of SDL.
    bool HasWindow() const override { return window_ != nullptr; }
    void ShowWindow() override;
    Status EnterFullScreen(int width, int height, bool& real_mode, ScreenArea& bounds) override;
    void LeaveFullScreen() override;
    bool Hidden() const override;
    void TakeInputFocus() override;
    std::uint64_t Milliseconds() const override;
    void ForgetFlip() override;
    void DestroyWindow() override;
    void Stop() override;

    Status PresentOnWindow(SDL_Surface* picture);
    // Where the frame went on the window's own picture, which has no wait of its own: until the
    // next refresh by the clock, unless unpaced frames are asked for.
    void PaceByTheClock();
    SDL_Surface* FindDirectTarget(int width, int height);
    // An SDL surface over the paced flip's frame, made once for each of its frames.
    SDL_Surface* SurfaceOver(const PixelView& view);

    Status open_status_{DDERR_GENERIC, "the display has not been opened"};
    SDL_Window* window_ = nullptr;
    HWND handle_ = 0;
    ScreenHold hold_;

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
    // The pace of frames on the window's own picture, at the rate of the mode last taken (0: not
    // known).
    RefreshTimer timer_;
    int refresh_hz_ = 0;
    // SDL's window picture may have been made at another size while the mode was lost; SDL keeps
    // it until asked for the picture again, which the paced flip never does.
    bool sdl_picture_resized_ = false;
};
