// The frames' surface over the toolkit's window on a Wayland compositor, and its buffers.
#include "platform/wayland/shm_flip.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/common/flip_pace.h"
#include "platform/common/letterbox.h"
#include "platform/wayland/connection.h"
#include "viewporter-client-protocol.h"

namespace {

// Two buffers suffice where the compositor lets go of one as soon as it has the next; more are
// made only while it holds on to them.
constexpr std::size_t kMostBuffers = 4;

// A frame buffer refused for the reason the system gave: a shortage of memory as one (for mmap
// also EAGAIN, locked memory run out), anything else, a limit on descriptors say, as what it is.
Status BufferRefusal(const char* what, int error, bool again_is_memory) {
    const bool memory = error == ENOMEM || (again_is_memory && error == EAGAIN);
    return Status{memory ? DDERR_OUTOFMEMORY : DDERR_GENERIC, std::string(what) + ": " + std::strerror(error)};
}

}  // namespace

struct ShmFlip::Buffer {
    WlPtr<wl_buffer, wl_buffer_destroy> buffer;
    void* pixels = nullptr;
    std::size_t bytes = 0;
    int pitch = 0;
    // Attached and not released yet: the compositor may still read it.
    bool busy = false;
    // When it was last presented, in the flip's count of presents; 0: never.
    std::uint64_t presented = 0;

    ~Buffer() {
        // The compositor is told before the pixels go from this side.
        buffer.reset();
        if (pixels) munmap(pixels, bytes);
    }
};

struct ShmFlip::Listeners {
    static void Release(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
    static void FrameDone(void* data, wl_callback* callback, std::uint32_t) {
        auto* self = static_cast<ShmFlip*>(data);
        if (self->frame_done_.get() == callback)
            self->frame_done_.reset();
        else
            wl_callback_destroy(callback);
    }
    // The compositor names each output object of the client, the toolkit's too; only the layer's
    // own tell it which output this is.
    static void Enter(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<ShmFlip*>(data);
        if (self->connection_->OutputOf(output)) self->output_ = output;
    }
    static void Leave(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<ShmFlip*>(data);
        if (self->output_ == output) self->output_ = nullptr;
    }

    static constexpr wl_buffer_listener kBuffer{Release};
    static constexpr wl_callback_listener kFrame{FrameDone};
    static constexpr wl_surface_listener kSurface{Enter, Leave};
};

ShmFlip::ShmFlip() = default;

ShmFlip::~ShmFlip() { Close(); }

std::unique_ptr<ShmFlip::Buffer> ShmFlip::MakeBuffer(Status& refused) {
    auto made = std::make_unique<Buffer>();
    made->pitch = width_ * 4;
    made->bytes = static_cast<std::size_t>(made->pitch) * height_;
    const int file = memfd_create("varnok-frame", MFD_CLOEXEC);
    if (file < 0) {
        refused = BufferRefusal("could not make a file for the frames", errno, false);
        return nullptr;
    }
    if (ftruncate(file, static_cast<off_t>(made->bytes)) != 0) {
        refused = BufferRefusal("could not size the frames' file", errno, false);
        close(file);
        return nullptr;
    }
    void* pixels = mmap(nullptr, made->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (pixels == MAP_FAILED) {
        refused = BufferRefusal("could not map the frames' file", errno, true);
        close(file);
        return nullptr;
    }
    // A new file reads as zeros: black.
    made->pixels = pixels;
    wl_shm_pool* pool = wl_shm_create_pool(connection_->Shm(), file, static_cast<std::int32_t>(made->bytes));
    made->buffer.reset(wl_shm_pool_create_buffer(pool, 0, width_, height_, made->pitch, WL_SHM_FORMAT_XRGB8888));
    wl_shm_pool_destroy(pool);
    close(file);
    wl_buffer_add_listener(made->buffer.get(), &Listeners::kBuffer, made.get());
    return made;
}

Status ShmFlip::Open(WaylandConnection& connection, wl_surface* window, int width, int height, bool paced) {
    Close();
    if (!connection.IsOpen() || !window) return Status{DDERR_GENERIC, "the window is not on the compositor"};
    connection_ = &connection;
    window_ = window;
    width_ = width;
    height_ = height;
    paced_ = paced;
    Status refused;
    black_ = MakeBuffer(refused);
    for (int i = 0; i < 2 && black_; ++i) {
        buffers_.push_back(MakeBuffer(refused));
        if (!buffers_.back()) buffers_.clear();
        if (buffers_.empty()) break;
    }
    if (!black_ || buffers_.empty()) {
        Close();
        return refused;
    }
    frames_.reset(wl_compositor_create_surface(connection.Compositor()));
    wl_surface_add_listener(frames_.get(), &Listeners::kSurface, this);
    subsurface_.reset(wl_subcompositor_get_subsurface(connection.Subcompositor(), frames_.get(), window));
    // Frames go to the screen as they are committed, not with the window's own commits.
    wl_subsurface_set_desync(subsurface_.get());
    // Clicks and the keyboard stay with the toolkit's window, which knows nothing of this surface.
    wl_region* none = wl_compositor_create_region(connection.Compositor());
    wl_surface_set_input_region(frames_.get(), none);
    wl_region_destroy(none);
    wl_region* whole = wl_compositor_create_region(connection.Compositor());
    wl_region_add(whole, 0, 0, width_, height_);
    wl_surface_set_opaque_region(frames_.get(), whole);
    wl_region_destroy(whole);
    if (connection.Viewporter()) viewport_.reset(wp_viewporter_get_viewport(connection.Viewporter(), frames_.get()));
    window_frames_.reset(static_cast<wl_surface*>(wl_proxy_create_wrapper(window)));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(window_frames_.get()), connection.Queue());
    back_ = buffers_.front().get();
    Place(width_, height_);
    return Status{};
}

void ShmFlip::Close() {
    if (!frames_ && buffers_.empty() && !black_) return;
    // The surface's own objects before the surface.
    frame_done_.reset();
    viewport_.reset();
    subsurface_.reset();
    frames_.reset();
    window_frames_.reset();
    direct_ = false;
    // The window shows nothing of the layer's any more.
    if (window_ && black_) {
        wl_surface_attach(window_, nullptr, 0, 0);
        wl_surface_commit(window_);
    }
    buffers_.clear();
    black_.reset();
    back_ = nullptr;
    output_ = nullptr;
    shown_ = false;
    presents_ = 0;
    if (connection_ && connection_->Display()) wl_display_flush(connection_->Display());
}

void ShmFlip::SetRefresh(int millihertz) {
    period_ = millihertz > 0 ? std::chrono::microseconds{1000000000LL / millihertz} : std::chrono::microseconds{0};
}

void ShmFlip::Place(int surface_width, int surface_height) {
    if (!frames_) return;
    const PlaceRect whole = LetterboxRect(width_, height_, surface_width, surface_height);
    // The toolkit shows the window's surface at the frame's size in buffer pixels, scaled to the
    // surface's: where that keeps the frame's aspect the frames need no surface of their own, and
    // the compositor composes one picture a frame instead of two.
    const bool direct = whole.x == 0 && whole.y == 0 && whole.w == surface_width && whole.h == surface_height;
    if (direct) {
        if (!direct_ && shown_) {
            wl_surface_attach(frames_.get(), nullptr, 0, 0);
            wl_surface_commit(frames_.get());
        }
        direct_ = true;
        // Until the next frame, black.
        if (!shown_) {
            wl_surface_attach(window_, black_->buffer.get(), 0, 0);
            wl_surface_damage_buffer(window_, 0, 0, width_, height_);
            wl_surface_commit(window_);
        }
        wl_display_flush(connection_->Display());
        return;
    }
    direct_ = false;
    if (viewport_) {
        // At the frame's own size the compositor copies the buffer as it is, rather than scaling.
        const bool own_size = whole.w == width_ && whole.h == height_;
        wp_viewport_set_destination(viewport_.get(), own_size ? -1 : whole.w, own_size ? -1 : whole.h);
        wl_subsurface_set_position(subsurface_.get(), whole.x, whole.y);
    } else {
        wl_subsurface_set_position(subsurface_.get(), (surface_width - width_) / 2, (surface_height - height_) / 2);
    }
    // The window's own picture: black wherever the frame is not, at the size the toolkit shows.
    wl_surface_attach(window_, black_->buffer.get(), 0, 0);
    wl_surface_damage_buffer(window_, 0, 0, width_, height_);
    wl_surface_commit(window_);
    // The frame's new size takes effect with its own next commit.
    if (shown_) wl_surface_commit(frames_.get());
    wl_display_flush(connection_->Display());
}

ShmFlip::Buffer* ShmFlip::FreeBuffer() {
    Buffer* free = nullptr;
    const auto released = [&] {
        for (const auto& buffer : buffers_)
            if (!buffer->busy) {
                free = buffer.get();
                return true;
            }
        return false;
    };
    if (released()) return free;
    // The compositor lets go of a buffer as it takes the next one; its release may still be on the
    // socket, and another buffer would only spread the frames over more memory.
    connection_->Dispatch(std::chrono::microseconds{0});
    if (released()) return free;
    if (buffers_.size() < kMostBuffers) {
        // Refused, the flip waits for one of those it has.
        Status refused;
        if (auto made = MakeBuffer(refused)) {
            buffers_.push_back(std::move(made));
            return buffers_.back().get();
        }
    }
    if (connection_->DispatchUntil(FlipWaitBound(period_), released)) return free;
    // A compositor that holds every buffer past the bound: the one presented longest ago is drawn
    // into regardless.
    Buffer* oldest = buffers_.front().get();
    for (const auto& buffer : buffers_)
        if (buffer->presented < oldest->presented) oldest = buffer.get();
    return oldest;
}

PixelView ShmFlip::Back() {
    if (!frames_) return PixelView{};
    if (!back_ || back_->busy) back_ = FreeBuffer();
    return PixelView{back_->pixels, back_->pitch, width_, height_};
}

bool ShmFlip::Present(bool wait) {
    if (!frames_) return false;
    if (!back_) Back();
    const bool pace = paced_ && wait;
    wl_surface* target = direct_ ? window_ : frames_.get();
    if (pace && !frame_done_) {
        frame_done_.reset(wl_surface_frame(direct_ ? window_frames_.get() : frames_.get()));
        wl_callback_add_listener(frame_done_.get(), &Listeners::kFrame, this);
    }
    wl_surface_attach(target, back_->buffer.get(), 0, 0);
    wl_surface_damage_buffer(target, 0, 0, width_, height_);
    wl_surface_commit(target);
    back_->busy = true;
    back_->presented = ++presents_;
    shown_ = true;
    // Drawn into next: one the compositor has let go of.
    back_ = nullptr;
    if (!pace) {
        connection_->Dispatch(std::chrono::microseconds{0});
        return true;
    }
    return connection_->DispatchUntil(FlipWaitBound(period_), [&] { return frame_done_ == nullptr; });
}
