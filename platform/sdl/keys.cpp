// The key table: SDL's key codes to Windows virtual-key numbers.
#include "platform/sdl/keys.h"

#include "app/window_system.h"

namespace {

// The keypad's keys as NumLock off makes them, as on the platform the program comes from: the
// main block's keys, so that a keyboard without that block steps the channels too.
SDL_Keycode WithoutNumLock(SDL_Keycode key) {
    // Only the digits and the decimal point change with NumLock. The keypad's operators and Enter
    // fall to the default and pass through as they are, like every key off the keypad.
    switch (key) {
        case SDLK_KP_0: return SDLK_INSERT;
        case SDLK_KP_PERIOD: return SDLK_DELETE;
        case SDLK_KP_1: return SDLK_END;
        case SDLK_KP_2: return SDLK_DOWN;
        case SDLK_KP_3: return SDLK_PAGEDOWN;
        case SDLK_KP_4: return SDLK_LEFT;
        case SDLK_KP_5: return SDLK_CLEAR;
        case SDLK_KP_6: return SDLK_RIGHT;
        case SDLK_KP_7: return SDLK_HOME;
        case SDLK_KP_8: return SDLK_UP;
        case SDLK_KP_9: return SDLK_PAGEUP;
        default: return key;
    }
}

}  // namespace

// Runs of consecutive codes are worked out as an offset from their first key; the switch takes the
// rest one by one. The largest number returned is 0xDE, so the signed 16-bit result is never
// negative.
std::int16_t VirtualKeyOf(SDL_Keycode key, Uint16 modifiers) {
    // This has to come before the range tests: keypad 7 becomes Home here and gives VK_HOME, while
    // with NumLock on it stays a keypad key and gives 0x61 + 6 = 0x67.
    if (!(modifiers & KMOD_NUM)) key = WithoutNumLock(key);
    // SDL's letter codes are the lower-case characters, Windows' numbers the upper-case ones.
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<std::int16_t>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<std::int16_t>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<std::int16_t>(0x70 + (key - SDLK_F1));
    // F24 gives 0x7C + 11 = 0x87. Windows numbers F13 straight after F12 (0x7B), but SDL's codes
    // have a gap there, so one range can't serve both.
    if (key >= SDLK_F13 && key <= SDLK_F24) return static_cast<std::int16_t>(0x7C + (key - SDLK_F13));
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<std::int16_t>(0x61 + (key - SDLK_KP_1));
    switch (key) {
        case SDLK_BACKSPACE: return 0x08;
        case SDLK_TAB: return 0x09;
        case SDLK_CLEAR: return 0x0C;
        case SDLK_RETURN: return 0x0D;
        case SDLK_KP_ENTER: return 0x0D;
        // Left and right share one number here, so a handler can't tell them apart by it.
        case SDLK_LSHIFT: case SDLK_RSHIFT: return 0x10;
        case SDLK_LCTRL: case SDLK_RCTRL: return 0x11;
        case SDLK_LALT: case SDLK_RALT: return 0x12;
        case SDLK_PAUSE: return 0x13;
        case SDLK_CAPSLOCK: return 0x14;
        case SDLK_ESCAPE: return 0x1B;
        case SDLK_SPACE: return 0x20;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_END: return VK_END;
        case SDLK_HOME: return VK_HOME;
        case SDLK_LEFT: return 0x25;
        case SDLK_UP: return 0x26;
        case SDLK_RIGHT: return 0x27;
        case SDLK_DOWN: return 0x28;
        case SDLK_SELECT: return 0x29;
        case SDLK_EXECUTE: return 0x2B;
        case SDLK_PRINTSCREEN: return 0x2C;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_HELP: return 0x2F;
        case SDLK_LGUI: return 0x5B;
        case SDLK_RGUI: return 0x5C;
        case SDLK_APPLICATION: return 0x5D;
        case SDLK_SLEEP: return 0x5F;
        // SDL puts keypad 0 after keypad 9, outside the range above, so it needs its own case.
        case SDLK_KP_0: return 0x60;
        case SDLK_KP_MULTIPLY: return 0x6A;
        case SDLK_KP_PLUS: return 0x6B;
        case SDLK_KP_MINUS: return 0x6D;
        case SDLK_KP_PERIOD: return 0x6E;
        case SDLK_KP_DIVIDE: return 0x6F;
        case SDLK_NUMLOCKCLEAR: return 0x90;
        case SDLK_SCROLLLOCK: return 0x91;
        case SDLK_SEMICOLON: return 0xBA;
        case SDLK_EQUALS: return 0xBB;
        case SDLK_COMMA: return 0xBC;
        case SDLK_MINUS: return 0xBD;
        case SDLK_PERIOD: return 0xBE;
        case SDLK_SLASH: return 0xBF;
        case SDLK_BACKQUOTE: return 0xC0;
        case SDLK_LEFTBRACKET: return 0xDB;
        case SDLK_BACKSLASH: return 0xDC;
        case SDLK_RIGHTBRACKET: return 0xDD;
        case SDLK_QUOTE: return 0xDE;
        default: return 0;
    }
}

// Each KMOD mask covers the left and right key, so either sets the bit. Shift with Ctrl gives 1 +
// 2 = 3; NumLock and CapsLock add nothing.
std::int16_t ShiftStateOf(Uint16 modifiers) {
    std::int16_t shift = 0;
    if (modifiers & KMOD_SHIFT) shift |= SHIFT_MASK;
    if (modifiers & KMOD_CTRL) shift |= CTRL_MASK;
    if (modifiers & KMOD_ALT) shift |= ALT_MASK;
    return shift;
}
