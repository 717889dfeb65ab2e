// SDL's keys as the program's handlers take them: Windows virtual-key numbers and shift states.
#pragma once

#include <SDL.h>

#include <cstdint>

// The Windows virtual-key number of an SDL key, or 0 when there is none.
std::int16_t VirtualKeyOf(SDL_Keycode key);
// Shift 1, Ctrl 2, Alt 4, as the program's handlers take them.
std::int16_t ShiftStateOf(Uint16 modifiers);
