// The real layer on Linux as one object: it opens the display at process start and hands the
// program its window system and graphics platform. No SDL or X11 type shows here.
#pragma once

#include <memory>

#include "app/window_system.h"
#include "display/platform.h"

// Opens /dev/null on whichever of standard input, output and error is closed, so that no file the
// program opens later (the watcher's pipe, an X connection) takes their numbers and gets written to
// as one of them. Called first thing at process start.
void OpenClosedStandardFiles();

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
