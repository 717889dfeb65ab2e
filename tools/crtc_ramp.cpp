// Prints the gamma ramp on the screen's primary CRTC as a table for the tour's chart: one line an
// entry, "entry red green blue", levels 0 to 65535. Status 3, with a message, when there is no ramp
// to read. Usage: crtc_ramp > ramp.dat (DISPLAY names the server)
#include "primary_crtc.h"

#include <cstdio>

namespace {

// Distinct from a failure to connect, so that the tour can say "no chart" and go on.
constexpr int kNoRamp = 3;

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "crtc_ramp: cannot connect to the X display\n");
        return 1;
    }
    XRRCrtcGamma* gamma = ReadPrimaryCrtcGamma(display);
    if (!gamma) {
        std::fprintf(stderr, "crtc_ramp: the screen's CRTC has no gamma ramp\n");
        XCloseDisplay(display);
        return kNoRamp;
    }
    std::printf("# entry red green blue\n");
    for (int i = 0; i < gamma->size; ++i) {
        std::printf("%d %u %u %u\n", i, gamma->red[i], gamma->green[i], gamma->blue[i]);
    }
    XRRFreeGamma(gamma);
    XCloseDisplay(display);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
