// The pace of the flip, whichever desktop paces it: whether it waits for the vertical blank at all,
// for how long a flip may wait, and a pace by the clock where nothing else paces. Pure C++.
#pragma once

#include <chrono>

// Whether the flip waits for the vertical blank, from VARNOK_VSYNC: unset or anything else waits;
// "0", "off", "no" or "false" asks for the unpaced flip.
bool PacedFlipWanted(const char* vsync);

// How long a flip waits for its frame to be shown, or for a buffer to come back: three refresh
// periods, at most 100 ms, and 100 ms while the period is not known (0).
std::chrono::microseconds FlipWaitBound(std::chrono::microseconds refresh_period);

// A pace by the clock, for frames that nothing waits for the display with (the toolkit's own
// picture): each frame goes at the next tick of the output's refresh after the last one (60 Hz
// where the rate is not known); a frame that comes a whole period late starts the ticks anew.
//
// LIMITATIONS: the ticks are the program's own, not the display's vertical blanks: frames keep the
// refresh rate but not its phase, so a frame may still be shown in the middle of a refresh.
class RefreshTimer {
public:
    using Clock = std::chrono::steady_clock;
    // How long the frame shown at now waits for its tick, at refresh_hz (0 or less: not known).
    Clock::duration Wait(Clock::time_point now, int refresh_hz);

private:
    bool started_ = false;
    Clock::time_point next_;
};
