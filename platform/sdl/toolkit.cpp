// Starting and stopping SDL for the layer.
#include "platform/sdl/toolkit.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/unix/descriptors.h"
#include "platform/unix/memory.h"

namespace {

// SDL's own words, on a failed start or on its fallback to a driver that shows nothing, are about
// the last driver it tried: where the process is short of descriptors or memory, that is the cause.
std::optional<Status> ShortOfResources() {
    if (const std::string shortage = DescriptorShortage(); !shortage.empty())
        return Status{DDERR_GENERIC, "could not open the display: " + shortage};
    if (const std::string shortage = MemoryShortage(); !shortage.empty())
        return Status{DDERR_OUTOFMEMORY, "could not open the display: " + shortage};
    return std::nullopt;
}

}  // namespace

Status StartToolkit(const char* driver) {
    if (driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    // A full-screen window wants no decorations, and libdecor's would be surfaces of its own
    // beside the layer's.
    SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
    // The Wayland window's app id names the program's desktop entry (varnok.desktop).
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", "varnok", 0);
    // The layer ends the program itself on these signals, giving the desktop back first.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window surface is then plain shared-memory XShm instead of OpenGL on a software rasteriser.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // What a loss of focus does to the mode is decided by the loss rules.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (const auto shortage = ShortOfResources()) return *shortage;
        return Status{DDERR_GENERIC, std::string("could not open the display: ") + SDL_GetError()};
    }
    if (TTF_Init() != 0)
        return Status{DDERR_GENERIC, std::string("could not start the text renderer: ") + TTF_GetError()};
    return Status{};
}

std::string ToolkitDriver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver ? driver : "";
}

Status CheckToolkitShows() {
    const std::string driver = ToolkitDriver();
    const char* asked_for = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked_for && driver == asked_for)) {
        // SDL falls back to these when it can't open the display's connection for want of a
        // descriptor or of memory too, while the display is there.
        if (const auto shortage = ShortOfResources()) return *shortage;
        return Status{DDERR_GENERIC, "could not open the display: there is no X11 or Wayland display to show "
                                     "on (DISPLAY is not set, or names no running server)"};
    }
    return Status{};
}

void StopToolkit() {
    if (TTF_WasInit()) TTF_Quit();
    SDL_Quit();
}
