// What the layer asks of and does to its window through Xlib directly: the two-image icon, placing
// the window over the whole screen where no window manager does it, where the keyboard focus is,
// the window's depth and area.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop/desktop.h"

struct _XDisplay;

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

// Makes the server fill whatever of the window it exposes with black. Without a background the
// window keeps what the framebuffer held under it, and after a change of the screen's size that
// is the last frame read at another size's stride.
void SetBlackBackground(_XDisplay* display, unsigned long window);

// Moves and sizes the window on the root window and raises it; returns once the server has it.
void PlaceWindow(_XDisplay* display, unsigned long window, int x, int y, int width, int height);

// Where the keyboard focus is: on this window or inside it (a window manager's frame around it
// counts as elsewhere only if the focus is on the frame itself), on a window of another program, or
// on nobody, that is none, the root, or whatever is under the pointer. Never Unknown.
KeyboardFocus FocusOf(_XDisplay* display, unsigned long window);

// Waits until the server has handled every request sent on the connection so far.
void SyncConnection(_XDisplay* display);

// The depth of the window's visual, or 0 if the window is gone.
int WindowDepth(_XDisplay* display, unsigned long window);

// The window's area on the root window; false if the window is gone.
bool WindowArea(_XDisplay* display, unsigned long window, int& x, int& y, int& width, int& height);
