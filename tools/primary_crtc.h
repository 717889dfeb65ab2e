// The CRTC whose gamma ramp the tour's helpers read: the primary output's, else the first. Shared by
// through_ramp and crtc_ramp, so that the picture and the chart of one step speak of the same ramp.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

// The ramp on that CRTC, or nullptr when the server has no XRandR or the CRTC has no ramp. Free it
// with XRRFreeGamma.
XRRCrtcGamma* ReadPrimaryCrtcGamma(Display* display);
