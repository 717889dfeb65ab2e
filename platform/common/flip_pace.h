// The pace of the flip, whichever desktop paces it: whether it waits for the vertical blank at all,
// and for how long a flip may wait. Pure C++.
#pragma once

#include <chrono>

// Whether the flip waits for the vertical blank, from VARNOK_VSYNC: unset or anything else waits;
// "0", "off", "no" or "false" asks for the unpaced flip.
bool PacedFlipWanted(const char* vsync);

// How long a flip waits for its frame to be shown, or for a buffer to come back: three refresh
// periods, at most 100 ms, and 100 ms while the period is not known (0).
std::chrono::microseconds FlipWaitBound(std::chrono::microseconds refresh_period);
