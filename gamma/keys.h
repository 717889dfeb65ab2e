// The six channel keys: which setting each steps, and the limits a setting never leaves.
#pragma once

#include <cstdint>

// Steps the setting that the virtual-key code selects by one (Insert/Delete red, Home/End green,
// Page Up/Page Down blue), never above 99 or below -99. Any other key changes nothing.
void StepChannelSetting(std::int16_t key_code, std::int16_t& red, std::int16_t& green, std::int16_t& blue);
