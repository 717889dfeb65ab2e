// A user at a desktop with a window manager, as the end-to-end tests play one on their own X
// connection: whether a window manager is managing the screen, iconifying a window and bringing it
// back as a taskbar does, a window of the user's own taking the focus, and a window unmapped and
// mapped again by another client.
#pragma once

#include <X11/Xlib.h>

#include <string>

class DesktopUser {
public:
    // Connects to the display; throws if that fails.
    explicit DesktopUser(const std::string& display_name);
    ~DesktopUser();
    DesktopUser(const DesktopUser&) = delete;
    DesktopUser& operator=(const DesktopUser&) = delete;

    // A window manager owns the screen's WM_S0 selection, names its check window on the root
    // (_NET_SUPPORTING_WM_CHECK, with the same property on that window) and answers requests:
    // openbox claims the screen before its start is over, and a window mapped in between is never
    // managed (its client waits for the map for ever). Each look until the answer has come asks
    // again for the frame a window of our own, never mapped, would get (_NET_REQUEST_FRAME_EXTENTS).
    bool WindowManagerRunning();

    // Asks the window manager to iconify the window (WM_CHANGE_STATE), as its minimise button does.
    void Iconify(Window window);
    // Asks the window manager to activate the window (_NET_ACTIVE_WINDOW from a pager or taskbar):
    // de-iconified, raised and given the focus.
    void Activate(Window window);
    // The window the window manager says is active, 0 for none.
    Window ActiveWindow();
    // Whether the window is iconic (WM_STATE) and whether it is viewable.
    bool Iconic(Window window);
    bool Viewable(Window window);

    // A small window of the user's own, mapped; it goes with this object.
    Window OpenOtherWindow();

    // Another client unmapping the window, and mapping it again.
    void Unmap(Window window);
    void Map(Window window);

private:
    Window RootWindowProperty(Window window, const char* property);

    Display* display_ = nullptr;
    Window root_ = 0;
    // The window whose frame the window manager is asked for, made at the first look.
    Window asking_ = 0;
};
