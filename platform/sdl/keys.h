// SDL's keys as the program's handlers take them: Windows virtual-key numbers and shift states.
#pragma once

#include <SDL.h>

#include <cstdint>

// The Windows virtual-key number of an SDL key with these modifiers, or 0 when there is none. SDL
// names the keypad's keys by their digits whatever NumLock says; with NumLock off they are the
// navigation keys they are marked with, and give those keys' numbers.
std::int16_t VirtualKeyOf(SDL_Keycode key, Uint16 modifiers);
// Shift 1, Ctrl 2, Alt 4, as the program's handlers take them.
std::int16_t ShiftStateOf(Uint16 modifiers);
