// The wlroots gamma control of one output.
#include "platform/wayland/gamma_control.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/common/ramp_sampling.h"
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

bool GammaControl::Take(WaylandConnection& connection, wl_output* output) {
    if (control_ && output_ == output && !failed_) return Held();
    Release();
    if (!connection.GammaManager() || !output) return false;
    connection_ = &connection;
    output_ = output;
    control_ = zwlr_gamma_control_manager_v1_get_gamma_control(connection.GammaManager(), output);
    zwlr_gamma_control_v1_add_listener(control_, &Listeners::kControl, this);
    connection.DispatchUntil(kAnswerBound, [&] { return size_ != 0 || failed_; });
    // A ramp of fewer than two entries has no levels to carry.
    if (failed_ || size_ < 2) {
        Release();
        return false;
    }
    base_.resize(size_);
    for (std::size_t i = 0; i < size_; ++i)
        base_[i] = static_cast<std::uint16_t>((i * 65535 + (size_ - 1) / 2) / (size_ - 1));
    SampleRamp(base_, sampled_);
    table_.assign(3 * size_, 0);
    return true;
}

void GammaControl::Release() {
    if (control_) {
        zwlr_gamma_control_v1_destroy(control_);
        if (connection_ && connection_->Display()) wl_display_flush(connection_->Display());
    }
    control_ = nullptr;
    output_ = nullptr;
    size_ = 0;
    failed_ = false;
}

void GammaControl::StartingRamp(std::uint16_t red[256], std::uint16_t green[256], std::uint16_t blue[256]) const {
    for (int i = 0; i < 256; ++i)
        red[i] = green[i] = blue[i] = Held() ? sampled_[i] : static_cast<std::uint16_t>(i * 65535 / 255);
}

Status GammaControl::Write(const std::uint16_t red[256], const std::uint16_t green[256], const std::uint16_t blue[256]) {
    // The compositor's answer to an earlier request may have ended the control.
    // A failure the compositor sent is read by whatever dispatches next: the flip waits every frame.
    if (!control_ || failed_) return Status{};
    CarryRamp(red, sampled_, base_, table_.data());
    CarryRamp(green, sampled_, base_, table_.data() + size_);
    CarryRamp(blue, sampled_, base_, table_.data() + 2 * size_);
    // A file of its own each time: the compositor reads it from where its offset stands, which the
    // two processes share.
    const int file = memfd_create("varnok-gamma", MFD_CLOEXEC);
    if (file < 0)
        return Status{DDERR_GENERIC, std::string("could not set the gamma ramp: no file for it: ") + std::strerror(errno)};
    const std::size_t bytes = table_.size() * sizeof(std::uint16_t);
    const auto* from = reinterpret_cast<const char*>(table_.data());
    std::size_t written = 0;
    while (written < bytes) {
        const ssize_t n = pwrite(file, from + written, bytes - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            close(file);
            return Status{DDERR_GENERIC, std::string("could not set the gamma ramp: ") + std::strerror(error)};
        }
        written += static_cast<std::size_t>(n);
    }
    zwlr_gamma_control_v1_set_gamma(control_, file);
    close(file);
    wl_display_flush(connection_->Display());
    return Status{};
}
