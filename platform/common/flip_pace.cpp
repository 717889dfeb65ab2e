// The flip's pace from the environment, and its bound.
#include "platform/common/flip_pace.h"

#include <strings.h>

#include <algorithm>

namespace {

constexpr std::chrono::microseconds kLongestWait{100000};
// The rate of the refresh where the output does not say it.
constexpr int kUsualRefreshHz = 60;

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

RefreshTimer::Clock::duration RefreshTimer::Wait(Clock::time_point now, int refresh_hz) {
    const Clock::duration period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1000000000LL / (refresh_hz > 0 ? refresh_hz : kUsualRefreshHz)));
    if (!started_ || now - next_ >= period) {
        next_ = now;
        started_ = true;
    }
    const Clock::duration wait = next_ > now ? next_ - now : Clock::duration::zero();
    next_ += period;
    return wait;
}
