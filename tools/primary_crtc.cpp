// The CRTC whose gamma ramp the tour's helpers read, and its ramp.
#include "primary_crtc.h"

XRRCrtcGamma* ReadPrimaryCrtcGamma(Display* display) {
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return nullptr;
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) return nullptr;
    RRCrtc crtc = 0;
    const RROutput primary = XRRGetOutputPrimary(display, root);
    XRROutputInfo* output = primary ? XRRGetOutputInfo(display, resources, primary) : nullptr;
    if (output) {
        crtc = output->crtc;
        XRRFreeOutputInfo(output);
    }
    if (!crtc && resources->ncrtc > 0) crtc = resources->crtcs[0];
    XRRFreeScreenResources(resources);
    // A ramp of one entry says nothing about levels; such a CRTC is taken as having none.
    if (!crtc || XRRGetCrtcGammaSize(display, crtc) < 2) return nullptr;
    return XRRGetCrtcGamma(display, crtc);
}
