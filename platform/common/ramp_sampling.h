// The program's ramp has 256 entries a channel; a CRTC's may have any size (256, 1024 and 4096 are
// common). These carry one channel between the two sizes. Pure C++: no platform header.
//
// LIMITATIONS: sampling takes the entries at fixed knots of a larger CRTC ramp, and interpolates
// between the entries of a smaller one. Carrying the program's ramp back maps levels, not
// positions: what the program made of each sampled level is applied to every CRTC entry of the
// ramp it was read from, interpolated between the two nearest sampled levels. That is exact for a
// change that is linear in the level (the program's settings are), however uneven the CRTC's own
// ramp; another change is followed as closely as its 256 samples of it allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The channel of a CRTC ramp of any size (at least 2) at the program's 256 input levels.
void SampleRamp(const std::vector<std::uint16_t>& crtc, std::uint16_t sampled[256]);

// The program's 256 entries carried onto a CRTC ramp of base's size: base is the CRTC's ramp that
// `sampled` was read from (SampleRamp), `entries` what the program made of those samples. Entries
// equal to the samples give base back bit for bit.
void CarryRamp(const std::uint16_t entries[256], const std::uint16_t sampled[256], const std::vector<std::uint16_t>& base,
               std::uint16_t* crtc);

// Whether a CRTC ramp set on an output of this name (as XRandR names it) changes what the screen
// shows. Xwayland's outputs (XWAYLAND0, XWAYLAND1, ...) keep a ramp of their own that reads back
// but never reaches the compositor; Xwayland has no extension that says what it is, only the name.
bool RampReachesScreen(std::string_view output_name);
