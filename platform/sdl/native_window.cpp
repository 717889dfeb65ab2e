// Asking SDL for its window's X11 or Wayland handles. SDL's window-manager header brings Xlib's along (and
// its Status macro), so this file sees nothing of the program's own headers.
#include "platform/sdl/native_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

NativeWindow NativeWindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info)) return NativeWindow{};
    if (info.subsystem == SDL_SYSWM_X11)
        return NativeWindow{info.info.x11.display, static_cast<std::uint64_t>(info.info.x11.window), nullptr};
    if (info.subsystem == SDL_SYSWM_WAYLAND) return NativeWindow{info.info.wl.display, 0, info.info.wl.surface};
    return NativeWindow{};
}
