// The wlroots gamma control of one output.
#include "platform/wayland/gamma_control.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/unix/write_all.h"
#include "platform/wayland/connection.h"
#include "wlr-gamma-control-unstable-v1-client-protocol.h"

namespace {

constexpr std::chrono::microseconds kAnswerBound{1000000};

}  // namespace

struct GammaControl::Listeners {
    static void Size(void* data, zwlr_gamma_control_v1*, std::uint32_t size) {
        static_cast<GammaControl*>(data)->size_ = size;
    }
    static void Failed(void* data, zwlr_gamma_control_v1*) { static_cast<GammaControl*>(data)->failed_ = true; }
    static constexpr zwlr_gamma_control_v1_listener kControl{Size, Failed};
};

bool GammaControl::Choose(const MonitorPlace& place) {
    const auto first = [&](auto matches) -> const WaylandOutput* {
        for (const WaylandOutput& output : connection_.Outputs())
            if (matches(output)) return &output;
        return nullptr;
    };
    const WaylandOutput* chosen = first([&](const WaylandOutput& o) { return place.native && place.native == o.output.get(); });
    if (!chosen && !place.connector.empty())
        chosen = first([&](const WaylandOutput& o) { return o.connector == place.connector; });
    if (!chosen)
        chosen = first([&](const WaylandOutput& o) {
            return o.x == place.area.x && o.y == place.area.y && o.width == place.area.width && o.height == place.area.height;
        });
    return chosen && Take(chosen->output.get());
}

bool GammaControl::Take(wl_output* output) {
    if (control_ && output_ == output && !failed_) return Held();
    Release();
    if (!connection_.GammaManager() || !output) return false;
    output_ = output;
    control_.reset(zwlr_gamma_control_manager_v1_get_gamma_control(connection_.GammaManager(), output));
    zwlr_gamma_control_v1_add_listener(control_.get(), &Listeners::kControl, this);
    connection_.DispatchUntil(kAnswerBound, [&] { return size_ != 0 || failed_; });
    // A ramp of fewer than two entries has no levels to carry.
    if (failed_ || size_ < 2) {
        Release();
        return false;
    }
    return true;
}

void GammaControl::Release() {
    if (control_) {
        control_.reset();
        if (connection_.Display()) wl_display_flush(connection_.Display());
    }
    output_ = nullptr;
    size_ = 0;
    failed_ = false;
}

Status GammaControl::Write(const FullRamp& ramp) {
    // The compositor's answer to an earlier request may have ended the control.
    // A failure the compositor sent is read by whatever dispatches next: the flip waits every frame.
    if (!control_ || failed_) return Status{};
    if (ramp.Size() != size_) return Status{DDERR_INVALIDPARAMS, "could not set the gamma ramp: it has the wrong size"};
    // A file of its own each time: the compositor reads it from where its offset stands, which the
    // two processes share.
    const int file = memfd_create("varnok-gamma", MFD_CLOEXEC);
    if (file < 0)
        return Status{DDERR_GENERIC, std::string("could not set the gamma ramp: no file for it: ") + std::strerror(errno)};
    const std::size_t channel_bytes = size_ * sizeof(std::uint16_t);
    std::string why;
    const std::vector<std::uint16_t>* channels[3] = {&ramp.red, &ramp.green, &ramp.blue};
    for (std::size_t c = 0; c < 3 && why.empty(); ++c)
        why = WriteAllAt(file, channels[c]->data(), channel_bytes, static_cast<off_t>(c * channel_bytes));
    if (!why.empty()) {
        close(file);
        return Status{DDERR_GENERIC, "could not set the gamma ramp: " + why};
    }
    zwlr_gamma_control_v1_set_gamma(control_.get(), file);
    close(file);
    wl_display_flush(connection_.Display());
    return Status{};
}
