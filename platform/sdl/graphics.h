// The graphics platform on SDL2: the root object, the display device and its surfaces. The
// program's picture is 640 x 480 at 24 bits of colour; the surfaces keep it as 32-bit XRGB pixels,
// the layout the window surface presents without conversion.
//
// LIMITATIONS: only the primary surface has a gamma ramp, and only where Screen finds one. Surfaces
// stay drawable while the mode is lost; what they hold is undefined until redrawn.
#pragma once

#include <memory>

#include "display/platform.h"
#include "platform/sdl/screen.h"

class SdlDirectX7 : public DirectX7 {
public:
    explicit SdlDirectX7(Screen& screen) : screen_(screen) {}
    Status DirectDrawCreate(const std::string& driver, std::shared_ptr<DirectDraw7>& dd) override;
    Status TickCount(std::int32_t& ticks) override;

private:
    Screen& screen_;
};

class SdlPlatform : public Platform {
public:
    explicit SdlPlatform(Screen& screen) : screen_(screen) {}
    Status CreateDirectX7(std::shared_ptr<DirectX7>& dx) override;
    Status CreateStdFont(std::shared_ptr<StdFont>& font) override;

private:
    Screen& screen_;
};
