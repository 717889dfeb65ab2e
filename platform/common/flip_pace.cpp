// The flip's pace from the environment, and its bound.
#include "platform/common/flip_pace.h"

#include <strings.h>

#include <algorithm>

namespace {

// Longest wait allowed, and also the answer when the refresh period is zero or negative.
constexpr std::chrono::microseconds kLongestWait{100000};

}  // namespace

bool PacedFlipWanted(const char* vsync) {
    if (!vsync) return true;
    // Case is ignored but the whole word must match, so "OFF" gives the unpaced flip while "00"
    // still waits.
    for (const char* off : {"0", "off", "no", "false"})
        if (strcasecmp(vsync, off) == 0) return false;
    return true;
}

std::chrono::microseconds FlipWaitBound(std::chrono::microseconds refresh_period) {
    if (refresh_period <= std::chrono::microseconds::zero()) return kLongestWait;
    // A 16667 us period gives 50001 us; periods above 33333 us hit the cap.
    return std::min(3 * refresh_period, kLongestWait);
}
