// SDL surfaces owned the C++ way: a SurfacePtr frees its surface when it goes, so no path of the
// layer frees one by hand.
#pragma once

#include <SDL.h>

#include <memory>

struct SurfaceFree {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;
