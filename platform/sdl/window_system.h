// The window system on SDL2: the program's window events, the event pump, the program's directory,
// the error report and the end of the process.
//
// LIMITATIONS: keys without a Windows virtual-key number are not reported. SIGINT, SIGTERM and
// SIGHUP while the error report's message box waits for the user take the box away and end the
// program as after an answer. A broken X connection
// ends the process at once from inside the call that saw it (Xlib can't be unwound), with the report
// on standard error only; the desktop's watcher gives the desktop back then.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>

#include "app/window_system.h"
#include "platform/sdl/screen.h"

class SdlWindowSystem : public WindowSystem {
public:
    explicit SdlWindowSystem(Screen& screen);

    void RaiseLoad(WindowEvents& events) override;
    Status Show() override;
    Status NativeHandle(HWND& window) override;
    void PumpEvents() override;
    std::string ProgramDirectory() override;
    void ReportError(std::int32_t number, const std::string& text) override;
    [[noreturn]] void EndProcess(int exit_status) override;

private:
    enum class Kind { Paint, Click, KeyDown };
    struct Event {
        Kind kind;
        std::int16_t key_code = 0;
        std::int16_t shift = 0;
    };

    void Translate(const SDL_Event& event);
    void Queue(const Event& event);

    Screen& screen_;
    WindowEvents* events_ = nullptr;
    std::deque<Event> pending_;
    bool left_button_down_ = false;
};

// Brackets the opening of the display (SDL's connection and the layer's own): until the end, an end
// signal ends the process at once with a report, and so does the bound of seconds passing.
void BeginOpeningDisplay(int seconds);
void EndOpeningDisplay();

// The Windows virtual-key number of an SDL key, or 0 when there is none.
std::int16_t VirtualKeyOf(SDL_Keycode key);
// Shift 1, Ctrl 2, Alt 4, as the program's handlers take them.
std::int16_t ShiftStateOf(Uint16 modifiers);
