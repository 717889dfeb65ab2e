// Forced into the layer's files that must not see the toolkit (platform/x11, desktop, common, unix):
// SDL's declarations of these names meet the poison and stop the build.
#pragma once
#pragma GCC poison SDL_Init SDL_Quit SDL_CreateWindow SDL_FreeSurface
