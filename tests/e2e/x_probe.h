// The tests' own client on the X server: the screen mode as XRandR reports it, top-level windows
// found by title, pictures of the root window, and pointer and keyboard input sent through XTest.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "picture.h"

struct ScreenMode {
    // The mode of the CRTC driving the primary output (0 x 0 when it has none).
    int crtc_width = 0;
    int crtc_height = 0;
    // The root window, that is the whole screen.
    int screen_width = 0;
    int screen_height = 0;
};
std::string Describe(const ScreenMode& mode);

struct TitledWindow {
    Window id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    // Asks the window manager for no decorations (Motif hints).
    bool undecorated = false;
    // Marks itself as a dialog: a dialog window type, or transient for a window of ours.
    bool dialog = false;
};

// A CRTC's gamma ramp at its full size, one array a channel.
struct CrtcRamp {
    std::vector<unsigned short> red, green, blue;
    bool operator==(const CrtcRamp&) const = default;
};

// Any CRTC's ramp at its full size (empty if it can't be read), and setting one of that size there,
// waiting for the server; throws when the sizes differ.
CrtcRamp ReadCrtcRamp(Display* display, unsigned long crtc);
void WriteCrtcRamp(Display* display, unsigned long crtc, const CrtcRamp& ramp);


class XProbe {
public:
    // Connects to the display; throws if that fails or an extension the tests need is missing.
    // Without need_randr a display without XRandR will do: its mode is then the root's size.
    explicit XProbe(const std::string& display_name, bool need_randr = true);
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    ScreenMode CurrentMode();
    // The gamma ramp of the CRTC driving the primary output, and setting one of the same size there.
    CrtcRamp PrimaryGamma();
    void SetPrimaryGamma(const CrtcRamp& ramp);
    // Every window on the screen whose WM_NAME or _NET_WM_NAME is title, at any depth.
    std::vector<TitledWindow> WindowsTitled(const std::string& title);
    // The whole screen as it is shown now.
    RgbImage GrabScreen();
    // A part of the screen; cheaper when a test looks at one line many times.
    RgbImage Grab(int x, int y, int width, int height);
    // Moves the pointer to (x, y) on the root window and clicks the button there.
    void Click(int x, int y, unsigned button = 1);
    // Presses and releases the key that carries keysym in the server's keymap.
    void PressKey(unsigned long keysym);
    void FocusWindow(Window window);
    // Asks the window to close, as a desktop's close button does (WM_DELETE_WINDOW).
    void RequestClose(Window window);
    void Unmap(Window window);
    void Map(Window window);
    // A small window of the test's own, mapped; it goes with the probe.
    Window CreateOtherWindow();

private:
    void CollectTitled(Window window, const std::string& title, std::vector<TitledWindow>& found);
    unsigned long PrimaryCrtc();
    std::string NetWmName(Window window);

    Display* display_ = nullptr;
    Window root_ = 0;
    bool randr_ = false;
};
