// SDL surfaces owned the C++ way: a SurfacePtr frees its surface when it goes, so no path of the
// layer frees one by hand. SDL's last error in the program's words goes with them.
#pragma once

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>

struct SurfaceFree {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

// Whether SDL's last failure was an allocation: its words for that are these alone.
inline bool SdlOutOfMemory() { return std::strcmp(SDL_GetError(), "Out of memory") == 0; }

// SDL's last error as a reason, "there is not enough memory to " + doing where it was an
// allocation, so that running out of memory reads the same from every part of the program.
inline std::string SdlReason(const std::string& doing) {
    if (SdlOutOfMemory()) return "there is not enough memory to " + doing;
    return SDL_GetError();
}
