// Loading a BMP file into a surface of a given size. The header is checked against sane bounds
// before anything is allocated for the picture, the file is read whole, decoded by SDL's loader and
// stretched to fit.
//
// LIMITATIONS: only what SDL's BMP loader reads (1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8, the
// usual header versions); pictures over 64 MiB of pixels, and files larger than such a picture
// needs, are refused.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <string>

#include "display/platform.h"
#include "platform/sdl/surface.h"

// On success surface holds a new width x height surface in the given pixel format.
Status LoadBitmapFile(const std::string& path, int width, int height, Uint32 format, SurfacePtr& surface);

// The same from the file's bytes; path only names the file in the failure's text.
Status DecodeBitmap(const unsigned char* data, std::size_t size, const std::string& path, int width, int height,
                    Uint32 format, SurfacePtr& surface);
