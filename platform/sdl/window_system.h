// The window system on SDL2: the program's window events, the event pump, the program's directory,
// the error report and the end of the process. End signals (unix/end_signals.h) are seen at the pump
// and end the program the way a click does.
//
// LIMITATIONS: keys without a Windows virtual-key number are not reported. SIGINT, SIGTERM and
// SIGHUP while the error report's message box waits for the user take the box away and end the
// program as after an answer.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>

#include "app/window_system.h"
#include "platform/sdl/keys.h"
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
    // The window gone has been turned into a close request.
    bool window_gone_seen_ = false;
};
