// The ramp computation as pure functions: how one channel setting moves one level of the saved ramp,
// in exact integer arithmetic. Form1::UpdateGamma applies it to all 768 entries.
#pragma once

#include <cstdint>

// The level `level` (0..65535) moved by |setting| hundredths of the way toward 0 (setting < 0) or
// toward 65535 (setting > 0), rounded to the nearest integer with an exact half going to the even
// neighbour. Setting 0 gives the level back. Defined for settings from -99 to 99, the range the
// channel keys keep; the result then lies from 0 to 65535.
std::int32_t AdjustedLevel(std::int32_t level, std::int16_t setting);

// One channel of 256 entries moved by one setting: entry i of `adjusted` is AdjustedLevel(saved[i],
// setting) as an entry, and at setting 0 a bit-for-bit copy. The same arithmetic as AdjustedLevel,
// written so that the compiler can do several entries at once.
void AdjustChannel(const std::uint16_t saved[256], std::int16_t setting, std::uint16_t adjusted[256]);
