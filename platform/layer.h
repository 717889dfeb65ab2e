// The real layer on Linux as one object: it opens the display at process start and hands the
// program its window system and graphics platform. No SDL or X11 type shows here.
#pragma once

#include <memory>

#include "app/window_system.h"
#include "display/platform.h"

class Layer {
public:
    Layer();
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    WindowSystem& Window();
    Platform& Graphics();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
