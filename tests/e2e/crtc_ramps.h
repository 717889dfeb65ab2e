// The layer's CRTC gamma as the program drives it, for the tests that use it without the program:
// the XRandR ramp source under the ramp bookkeeping the program's sets go through, asked as the
// program's calls ask it (choose by the window's area, read and set 256 entries a channel, give the
// desktop's ramps back).
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/common/gamma_ramp.h"
#include "platform/x11/crtc_gamma.h"

struct _XDisplay;

class CrtcRamps {
public:
    void Open(_XDisplay* display) { source_.Open(display); }
    void Close() { source_.Close(); }

    // The CRTC chosen for the area, 0 for none.
    unsigned long ChooseCrtc(int x, int y, int width, int height) {
        MonitorPlace place;
        place.area = ScreenArea{x, y, width, height};
        ramp_.Find(place);
        return source_.Chosen();
    }
    Status ReadRamp(std::uint16_t red[256], std::uint16_t green[256], std::uint16_t blue[256]) {
        DDGAMMARAMP read;
        const Status status = ramp_.Read(read);
        std::copy(read.red, read.red + 256, red);
        std::copy(read.green, read.green + 256, green);
        std::copy(read.blue, read.blue + 256, blue);
        return status;
    }
    Status WriteRamp(const std::uint16_t red[256], const std::uint16_t green[256], const std::uint16_t blue[256]) {
        DDGAMMARAMP ramp;
        std::copy(red, red + 256, ramp.red);
        std::copy(green, green + 256, ramp.green);
        std::copy(blue, blue + 256, ramp.blue);
        return ramp_.Write(ramp);
    }
    Status RestoreDesktop() { return ramp_.GiveBack(); }

private:
    CrtcGamma source_;
    GammaRamp ramp_{source_};
};
