// The desktop's ramp, the program's ramp computed from it, and the two modes the tests look for.
#include "desktop_state.h"

#include <cmath>

// Holds the expected values that the screen's readings are compared with. The desktop ramp is
// built by formula, and the program's ramp is derived from it one level at a time, so a test can
// compare a ramp read back for exact equality. Nothing here touches the display or keeps state.
bool IsDesktop(const ScreenMode& mode) {
    return mode.crtc_width == kDesktopWidth && mode.crtc_height == kDesktopHeight &&
           mode.screen_width == kDesktopWidth && mode.screen_height == kDesktopHeight;
}

bool IsProgramMode(const ScreenMode& mode) {
    return mode.crtc_width == kProgramWidth && mode.crtc_height == kProgramHeight &&
           mode.screen_width == kProgramWidth && mode.screen_height == kProgramHeight;
}

CrtcRamp DesktopRamp(std::size_t size) {
    CrtcRamp ramp;
    for (std::size_t i = 0; i < size; ++i) {
        // Runs x from 0 to 1 inclusive, so size must be at least 2 or the divisor is zero.
        const double x = static_cast<double>(i) / static_cast<double>(size - 1);
        ramp.red.push_back(static_cast<unsigned short>(std::lround(65535.0 * std::pow(x, 0.6))));
        // Red bows above the straight line and blue below it; green stays straight but runs from
        // 1200 to 64000, so even its ends differ from an identity ramp's.
        ramp.green.push_back(static_cast<unsigned short>(std::lround(1200.0 + x * (64000.0 - 1200.0))));
        ramp.blue.push_back(static_cast<unsigned short>(std::lround(65535.0 * std::pow(x, 1.8))));
    }
    return ramp;
}

namespace {

unsigned short Moved(unsigned short level, int setting) {
    if (setting == 0) return level;
    // Settings from -100 to 100 keep the result within 0 to 65535: level 1000 at -25 gives 750,
    // level 0 at 1 gives 655.35.
    const double exact = setting < 0 ? level * (100.0 + setting) / 100.0 : level + setting * (65535.0 - level) / 100.0;
    // In the default rounding mode 2.5 becomes 2, where std::lround would give 3.
    return static_cast<unsigned short>(std::nearbyint(exact));
}

}  // namespace

CrtcRamp ProgramRamp(const CrtcRamp& saved, int red, int green, int blue) {
    CrtcRamp ramp = saved;
    // Red's length bounds all three channels, so green and blue must be as long.
    for (std::size_t i = 0; i < saved.red.size(); ++i) {
        ramp.red[i] = Moved(saved.red[i], red);
        ramp.green[i] = Moved(saved.green[i], green);
        ramp.blue[i] = Moved(saved.blue[i], blue);
    }
    return ramp;
}

std::string FirstDifference(const CrtcRamp& seen, const CrtcRamp& wanted) {
    if (seen.red.size() != wanted.red.size())
        return "the ramp has " + std::to_string(seen.red.size()) + " entries, not " + std::to_string(wanted.red.size());
    const char* names[3] = {"red", "green", "blue"};
    const std::vector<unsigned short>* a[3] = {&seen.red, &seen.green, &seen.blue};
    const std::vector<unsigned short>* b[3] = {&wanted.red, &wanted.green, &wanted.blue};
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < a[c]->size(); ++i)
            if ((*a[c])[i] != (*b[c])[i])
                return std::string(names[c]) + "[" + std::to_string(i) + "] is " + std::to_string((*a[c])[i]) +
                       ", not " + std::to_string((*b[c])[i]);
    return "none";
}
