// SDL's video and SDL_ttf, started with the layer's hints and stopped at the end.
#pragma once

#include <string>

#include "display/platform.h"

// Starts SDL's video (which opens the display) on the video driver named ("wayland", "x11"; null
// lets SDL choose), which a user's own SDL_VIDEODRIVER overrides, and SDL_ttf.
Status StartToolkit(const char* driver);
// The name of the video driver SDL chose ("x11", "wayland", "offscreen", ...), empty if none.
std::string ToolkitDriver();
// With no display to reach, SDL falls back to drivers that show nothing, and the program would run
// on unseen: they serve only when asked for by name (SDL_VIDEODRIVER). A failure then.
Status CheckToolkitShows();
// Stops SDL_ttf and SDL, whatever was started.
void StopToolkit();
