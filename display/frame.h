// The pure parts of a frame: the decimal text of a setting, the on-screen lines and the frame-rate
// counter's arithmetic, which wraps as 16-bit and 32-bit integers do.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::int32_t kBlack = 0x000000;
inline constexpr std::int32_t kRed = 0x0000FF;
inline constexpr std::int32_t kGreen = 0x00FF00;

// Plain digits, a minus sign in front when negative.
std::string DecimalText(std::int16_t value);

std::string RedLine(std::int16_t red);
std::string GreenLine(std::int16_t green);
std::string BlueLine(std::int16_t blue);
std::string GammaLine(bool gamma_supported);
std::string FrameRateText(std::int16_t frames);

// One more frame; 32767 wraps to -32768.
std::int16_t NextFrameCount(std::int16_t count);

// Whether a tick reading ends the window that began at last_tick: the sum wraps in 32 bits and the
// comparison is signed.
bool FrameRateWindowEnds(std::int32_t tick, std::int32_t last_tick);
