// The desktop's screen configuration as XRandR reports it, recorded on the layer's own X connection
// before the program changes anything, and put back when the program lets the screen go; and the
// CRTC that shows the program's mode.
//
// LIMITATIONS: only CRTC modes, positions, rotations and outputs and the screen size are kept;
// panning, transforms and output properties are not touched. Needs XRandR 1.2 (the caller checks).
#pragma once

#include <vector>

#include "display/platform.h"

struct _XDisplay;

class ScreenConfig {
public:
    // Records the configuration of the connection's screen as it is now; the connection stays the
    // caller's. Record again to replace what was recorded.
    void Record(_XDisplay* display);
    bool Recorded() const { return display_ != nullptr; }
    // Puts the recorded configuration back where it differs; a failure if the server refused.
    Status Restore();
    void Forget();

    // The CRTC that shows exactly this area of the screen, 0 for none.
    unsigned long CrtcShowing(int x, int y, int width, int height);
    // Where a CRTC shows a mode now; false when it shows none (switched off) or can't be read.
    bool CrtcArea(unsigned long crtc, int& x, int& y, int& width, int& height);
    // The monitor the program takes: the primary output's CRTC, else the CRTC at the origin; false
    // when neither shows a mode.
    bool HomeArea(int& x, int& y, int& width, int& height);

    struct Crtc {
        unsigned long id = 0;
        unsigned long mode = 0;
        int x = 0;
        int y = 0;
        unsigned short rotation = 1;
        std::vector<unsigned long> outputs;
    };

private:
    std::vector<Crtc> ReadCrtcs();
    // The screen as it is now, against the recorded desktop; false if the root can't be read.
    bool ReadNow(std::vector<Crtc>& crtcs, int& width, int& height);
    bool Differs(const std::vector<Crtc>& crtcs, int width, int height) const;

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    int width_ = 0;
    int height_ = 0;
    int width_mm_ = 0;
    int height_mm_ = 0;
    std::vector<Crtc> desktop_;
};
