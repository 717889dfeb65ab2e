// The desktop system's handle of an SDL window, for the desktop's side of the layer.
#pragma once

#include "platform/desktop/desktop.h"

struct SDL_Window;

// The X11 connection and window, or the Wayland display and surface, behind the SDL window;
// empty when it is neither.
NativeWindow NativeWindowOf(SDL_Window* window);
