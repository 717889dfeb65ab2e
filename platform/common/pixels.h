// A plain view of a block of pixels owned elsewhere: where the rows start, how far apart
// they are in bytes, and the size in pixels. Pure C++, so that the pixel work that needs no toolkit
// can be written and tested without one. The pixels are 32-bit XRGB unless said otherwise.
#pragma once

struct PixelView {
    void* pixels = nullptr;
    int pitch = 0;
    int width = 0;
    int height = 0;
};
