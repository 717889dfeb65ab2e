// Shows what the eye gets from a screen whose CRTC holds a gamma ramp: reads the whole screen and
// the primary CRTC's ramp from the X server, looks every pixel's channels up in that ramp and
// writes the result as a binary PPM on standard output. A screenshot alone shows the framebuffer,
// which the ramp does not change. Usage: through_ramp > shown.ppm (DISPLAY names the server)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <vector>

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

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "through_ramp: cannot connect to the X display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);

    // The primary output's CRTC, else the first; no XRandR means no ramp: the picture as it is.
    XRRCrtcGamma* gamma = nullptr;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
        RRCrtc crtc = 0;
        if (resources) {
            const RROutput primary = XRRGetOutputPrimary(display, root);
            XRROutputInfo* output = primary ? XRRGetOutputInfo(display, resources, primary) : nullptr;
            if (output) {
                crtc = output->crtc;
                XRRFreeOutputInfo(output);
            }
            if (!crtc && resources->ncrtc > 0) crtc = resources->crtcs[0];
            XRRFreeScreenResources(resources);
        }
        if (crtc && XRRGetCrtcGammaSize(display, crtc) >= 2) gamma = XRRGetCrtcGamma(display, crtc);
    }

    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "through_ramp: cannot read the screen\n");
        return 1;
    }
    std::printf("P6\n%d %d\n255\n", image->width, image->height);
    std::vector<unsigned char> row(static_cast<std::size_t>(image->width) * 3);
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
            for (int c = 0; c < 3; ++c) row[static_cast<std::size_t>(x) * 3 + c] = static_cast<unsigned char>(rgb[c]);
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    XDestroyImage(image);
    if (gamma) XRRFreeGamma(gamma);
    XCloseDisplay(display);
    return 0;
}
