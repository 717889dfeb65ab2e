// The tests' look at every output of a server with more than one: which CRTC drives each output,
// where it stands and at what mode, reading and setting the ramp of any CRTC, and setting a CRTC's
// mode as a user's display settings would. On a connection of its own.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "x_probe.h"

struct OutputCrtc {
    std::string output;
    unsigned long crtc = 0;
    // The CRTC's place on the root window and its mode's size.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::string Describe(const OutputCrtc& output);

class CrtcProbe {
public:
    // Connects to the display; throws if that fails or it has no XRandR.
    explicit CrtcProbe(const std::string& display_name);
    ~CrtcProbe();
    CrtcProbe(const CrtcProbe&) = delete;
    CrtcProbe& operator=(const CrtcProbe&) = delete;

    // The output of this name as it is now; throws if it has no CRTC.
    OutputCrtc Output(const std::string& name);
    CrtcRamp Gamma(unsigned long crtc);
    void SetGamma(unsigned long crtc, const CrtcRamp& ramp);
    // Sets the output's CRTC to a mode of this size at the same place; throws if there is none.
    void SetMode(const std::string& output, int width, int height);
    Display* Connection() const { return display_; }

private:
    Display* display_ = nullptr;
    Window root_ = 0;
};
