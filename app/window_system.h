// The window system as the program sees it: one window, its four events, the event pump, the
// program's directory, the error report and the end of the process. platform/ implements it on SDL2;
// tests/fake/ scripts it.
#pragma once

#include <cstdint>
#include <string>

#include "display/platform.h"

// Windows virtual-key numbers of the keys the program looks at; the layer maps every key it can.
inline constexpr std::int16_t VK_PRIOR = 0x21;
inline constexpr std::int16_t VK_NEXT = 0x22;
inline constexpr std::int16_t VK_END = 0x23;
inline constexpr std::int16_t VK_HOME = 0x24;
inline constexpr std::int16_t VK_INSERT = 0x2D;
inline constexpr std::int16_t VK_DELETE = 0x2E;

// Modifier state bits passed with a key.
inline constexpr std::int16_t SHIFT_MASK = 1;
inline constexpr std::int16_t CTRL_MASK = 2;
inline constexpr std::int16_t ALT_MASK = 4;

// The window's handlers, called by the window system.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // Once, after the window is created and before it is shown.
    virtual void Load() = 0;
    // The window system asks for a repaint.
    virtual void Paint() = 0;
    // A mouse click in the window (and the ways the desktop asks the program to end).
    virtual void Click() = 0;
    // Every key-down, auto-repeat included, with the virtual-key number and the modifier state.
    virtual void KeyDown(std::int16_t key_code, std::int16_t shift) = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Connects the window to its handlers and raises Load; returns only if Load returns.
    virtual void RaiseLoad(WindowEvents& events) = 0;
    // Makes the window visible and active, not modal and with no owner; returns at once.
    virtual Status Show() = 0;
    // The window's native handle.
    virtual Status NativeHandle(HWND& window) = 0;
    // Dispatches every pending event to its handler in order of delivery; never waits.
    virtual void PumpEvents() = 0;
    // The real directory of the program file, without a trailing separator.
    virtual std::string ProgramDirectory() = 0;
    // Tells the user of an error that ends the program: its number and text.
    virtual void ReportError(std::int32_t number, const std::string& text) = 0;
    // Ends the process at once with this exit status.
    [[noreturn]] virtual void EndProcess(int exit_status) = 0;
};
