// Shows what the eye gets from a screen whose CRTC holds a gamma ramp: reads the whole screen and
// the primary CRTC's ramp from the X server, looks every pixel's channels up in that ramp and
// writes the result as a PNG file. A screenshot alone shows the framebuffer, which the ramp does
// not change. Usage: through_ramp SHOWN.png (DISPLAY names the server)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "png_file.h"
#include "primary_crtc.h"

namespace {

int ChannelOf(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long top = mask >> shift;
    return static_cast<int>((((pixel & mask) >> shift) * 255 + top / 2) / top);
}

// The ramp's output for an 8-bit input level, as an 8-bit level.
int Through(const unsigned short* ramp, int size, int level) {
    const int index = (level * (size - 1) + 127) / 255;
    return (ramp[index] * 255 + 32767) / 65535;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: through_ramp SHOWN.png\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "through_ramp: cannot connect to the X display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    // No ramp to read: the picture as it is.
    XRRCrtcGamma* gamma = ReadPrimaryCrtcGamma(display);

    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "through_ramp: cannot read the screen\n");
        return 1;
    }
    std::vector<std::uint8_t> rgb_rows(static_cast<std::size_t>(image->width) * image->height * 3);
    std::size_t at = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            int rgb[3] = {ChannelOf(pixel, image->red_mask), ChannelOf(pixel, image->green_mask),
                          ChannelOf(pixel, image->blue_mask)};
            if (gamma) {
                rgb[0] = Through(gamma->red, gamma->size, rgb[0]);
                rgb[1] = Through(gamma->green, gamma->size, rgb[1]);
                rgb[2] = Through(gamma->blue, gamma->size, rgb[2]);
            }
            for (int c = 0; c < 3; ++c) rgb_rows[at++] = static_cast<std::uint8_t>(rgb[c]);
        }
    }
    std::string error;
    const bool written = WritePngFile(argv[1], image->width, image->height, PngPixels::kRgb, rgb_rows, error);
    if (!written) std::fprintf(stderr, "through_ramp: could not write %s: %s\n", argv[1], error.c_str());
    XDestroyImage(image);
    if (gamma) XRRFreeGamma(gamma);
    XCloseDisplay(display);
    return written ? 0 : 1;
}
