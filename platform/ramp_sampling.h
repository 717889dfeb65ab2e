// The program's ramp has 256 entries a channel; a CRTC's may have any size (256, 1024 and 4096 are
// common). These carry one channel between the two sizes. Pure C++: no platform header.
//
// LIMITATIONS: for CRTCs larger than 256 the 256 entries sit on fixed knots of the CRTC ramp and the
// entries between knots are interpolated linearly, so sampling a spread ramp gives the 256 entries
// back exactly but a CRTC ramp that was not spread from 256 entries is not rebuilt from its samples.
// For CRTCs smaller than 256 both directions interpolate or pick the nearest entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The channel of a CRTC ramp of any size (at least 2) at the program's 256 input levels.
void SampleRamp(const std::vector<std::uint16_t>& crtc, std::uint16_t sampled[256]);

// The program's 256 entries spread over a CRTC ramp of `size` entries (at least 2).
void SpreadRamp(const std::uint16_t entries[256], std::uint16_t* crtc, std::size_t size);
