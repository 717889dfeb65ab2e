// Puts the layer's parts together; the window exists, hidden, once the constructor returns.
#include "platform/layer.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/sdl/graphics.h"
#include "platform/sdl/screen.h"
#include "platform/sdl/window_system.h"

void OpenClosedStandardFiles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free number is the closed one, as every number below it is open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

struct Layer::Parts {
    Screen screen;
    SdlWindowSystem window{screen};
    SdlPlatform graphics{screen};
};

Layer::Layer() : parts_(std::make_unique<Parts>()) { parts_->screen.Open(); }

Layer::~Layer() = default;

WindowSystem& Layer::Window() { return parts_->window; }

Platform& Layer::Graphics() { return parts_->graphics; }
