// The frames on a Wayland compositor, drawn straight into one of a few wl_shm buffers and committed,
// paced by the compositor's frame callbacks; a buffer is drawn into again only once the compositor
// has released it. Where the window shows the frame's aspect (an output of 4:3, or as a window) the
// frames go on the toolkit's own surface, which the toolkit scales to the output; elsewhere on a
// surface of the layer's own over it (a subsurface that takes no input), which keeps the frame's
// aspect, scaled by the compositor where it offers wp_viewporter, with black around it.
//
// LIMITATIONS: without wp_viewporter the frame is shown at its own size, centred. The window's
// surface must show the frame's size in buffer pixels (the toolkit scales it to the output, where
// it emulates a mode), at a buffer scale of 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/platform.h"
#include "platform/desktop/desktop.h"
#include "platform/wayland/wl_ptr.h"

class WaylandConnection;
struct wl_buffer;
struct wl_callback;
struct wl_output;
struct wl_subsurface;
struct wl_surface;
struct wp_viewport;

class ShmFlip : public PacedFlip {
public:
    ShmFlip();
    ~ShmFlip() override;
    ShmFlip(const ShmFlip&) = delete;
    ShmFlip& operator=(const ShmFlip&) = delete;

    // Over window, frames of width x height; paced waits for the compositor's frame callback.
    Status Open(WaylandConnection& connection, wl_surface* window, int width, int height, bool paced);
    void Close();
    bool Ready() const { return frames_ != nullptr; }

    // Where the window's surface is now shown at surface_width x surface_height (the output's
    // size in full screen, the frame's as a window): the frame goes to the largest rectangle of its
    // aspect, centred.
    void Place(int surface_width, int surface_height);
    // The output the frames' own surface was last shown on; null until the compositor has said (and
    // while the frames go on the window's surface, whose events are the toolkit's).
    wl_output* Output() const { return output_; }
    // The time between two frames of that output, where known; zero otherwise.
    void SetRefresh(int millihertz);

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    PixelView Back() override;
    bool Present(bool wait) override;

    struct Buffer;
    struct Listeners;

private:
    // A buffer of the frame's size, or null with refused saying why.
    std::unique_ptr<Buffer> MakeBuffer(Status& refused);
    // Waits for a buffer the compositor has let go of, or makes another (a few at most).
    Buffer* FreeBuffer();

    WaylandConnection* connection_ = nullptr;
    // Not owned: the toolkit's.
    wl_surface* window_ = nullptr;
    WlPtr<wl_surface, wl_destroy::Surface> frames_;
    // The window's surface as the layer's factory, so that its frame callbacks come to the layer.
    WlPtr<wl_surface, wl_destroy::Wrapper> window_frames_;
    // The frames go on the window's own surface, not on the layer's.
    bool direct_ = false;
    WlPtr<wl_subsurface, wl_destroy::Subsurface> subsurface_;
    WlPtr<wp_viewport, wl_destroy::Viewport> viewport_;
    WlPtr<wl_callback, wl_destroy::Callback> frame_done_;
    wl_output* output_ = nullptr;
    std::unique_ptr<Buffer> black_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    Buffer* back_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool paced_ = true;
    bool shown_ = false;
    // Frames presented so far, to tell which buffer was presented longest ago.
    std::uint64_t presents_ = 0;
    std::chrono::microseconds period_{0};
};
