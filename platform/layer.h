// The real layer on Linux as one object: it starts the process-level parts, the toolkit and the
// desktop system it runs on, and hands the program its window system and graphics platform. No SDL
// or X11 type shows here.
#pragma once

#include <memory>

#include "app/window_system.h"
#include "display/platform.h"
#include "platform/unix/standard_files.h"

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
