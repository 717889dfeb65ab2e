// The desktop system's handle of an SDL window, for the desktop's side of the layer.
#pragma once

#include "platform/desktop/desktop.h"

struct SDL_Window;

// The X11 connection and window behind the SDL window; empty when it isn't an X11 window.
NativeWindow NativeWindowOf(SDL_Window* window);
