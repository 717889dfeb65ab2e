// Puts the layer's parts together; the window exists, hidden, once the constructor returns.
#include "platform/layer.h"

#include "platform/display.h"
#include "platform/screen.h"
#include "platform/window.h"

struct Layer::Parts {
    Screen screen;
    SdlWindowSystem window{screen};
    SdlPlatform graphics{screen};
};

Layer::Layer() : parts_(std::make_unique<Parts>()) { parts_->screen.Open(); }

Layer::~Layer() = default;

WindowSystem& Layer::Window() { return parts_->window; }

Platform& Layer::Graphics() { return parts_->graphics; }
