// The few things the layer does to its SDL window through Xlib directly: the two-image icon,
// placing the window over the whole screen where no window manager does it, and what happens when
// an X connection breaks.
#pragma once

#include <cstdint>
#include <vector>

struct _XDisplay;
struct SDL_Window;

// The X connection and window behind an SDL window; false when it isn't an X11 window.
bool X11WindowOf(SDL_Window* sdl_window, _XDisplay*& display, unsigned long& window);

struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

// Makes sure the atom exists on the server. SDL asks for the window-manager hints atom without
// creating it, and without it a borderless window gets no hint at all.
void InternAtom(_XDisplay* display, const char* name);

// Puts every image into the window's _NET_WM_ICON, largest first.
void SetWindowIcons(_XDisplay* display, unsigned long window, const std::vector<IconPixels>& images);

// Moves and sizes the window on the root window and raises it; returns once the server has it.
void PlaceWindow(_XDisplay* display, unsigned long window, int x, int y, int width, int height);

// Where the keyboard focus is: on this window or inside it (a window manager's frame around it
// counts as elsewhere only if the focus is on the frame itself), on a window of another program, or
// on nobody, that is none, the root, or whatever is under the pointer.
enum class KeyboardFocus { Here, Elsewhere, Nowhere };
KeyboardFocus FocusOf(_XDisplay* display, unsigned long window);

// The depth of the window's visual, or 0 if the window is gone.
int WindowDepth(_XDisplay* display, unsigned long window);

// The window's area on the root window; false if the window is gone.
bool WindowArea(_XDisplay* display, unsigned long window, int& x, int& y, int& width, int& height);

// Makes errors of XRandR requests harmless on every connection of the process (the layer's own
// has a filter of its own in front): SDL asks about the CRTC of a monitor that has just been
// switched off and gets an error that Xlib's default handler would end the program for. The
// display serves only to learn XRandR's request number. Errors of other requests go on to the
// handler that was there before.
void IgnoreXrandrErrors(_XDisplay* display);

// Hands every broken X connection of the process (the server gone, or the connection closed on it)
// to lost, with the display's name. lost must end the process; Xlib ends it if lost returns.
void OnLostXConnection(void (*lost)(const char* display_name));
