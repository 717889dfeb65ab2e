// Loading a BMP file into a surface of a given size. The file is read whole, its header is checked
// against sane bounds before SDL's loader allocates anything, and the picture is stretched to fit.
//
// LIMITATIONS: only what SDL's BMP loader reads (1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8, the
// usual header versions); files over 256 MiB and pictures over 64 MiB of pixels are refused.
#pragma once

#include <SDL.h>

#include <string>

#include "display/platform.h"

// On success surface holds a new width x height surface in the given pixel format.
Status LoadBitmapFile(const std::string& path, int width, int height, Uint32 format, SDL_Surface*& surface);
