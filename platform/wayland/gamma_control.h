// An output's gamma ramp through the wlroots gamma-control protocol: the control taken for the
// output the window is on, its size, each ramp written as the protocol asks (red, green then blue,
// 16 bits an entry, in a file the compositor reads), and given back by letting the control go,
// which has the compositor put its own ramp back; it does so too when the program's connection
// ends however the program ends.
//
// LIMITATIONS: the protocol cannot read the ramp in force, so the ramp the program starts from is
// the identity ramp, which is what the compositor puts back. A control the compositor ends later
// (another client took the output's gamma) writes nothing from then on. The control is exclusive,
// so an unchanged ramp is never sent again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/desktop/ramp_source.h"
#include "platform/wayland/wl_ptr.h"

class WaylandConnection;
struct wl_output;

class GammaControl : public RampSource {
public:
    explicit GammaControl(WaylandConnection& connection) : connection_(connection) {}
    ~GammaControl() override { Release(); }
    GammaControl(const GammaControl&) = delete;
    GammaControl& operator=(const GammaControl&) = delete;

    std::string_view Name() const override { return "the compositor's wlroots gamma control"; }
    // The compositor keeps no ramp of the program's to record: it puts its own back itself.
    void Record() override {}
    // The control of the place's output (its own object where it is one of the layer's outputs,
    // else the one of its connector's name, else the one at its area), asked for and answered
    // (bounded): true where the compositor gives it with a size. The one held already is kept
    // where it is that output's and still good.
    bool Choose(const MonitorPlace& place) override;
    std::size_t Size() const override { return Held() ? size_ : 0; }
    // Nothing to read: left empty.
    Status Read(FullRamp&) override { return Status{}; }
    bool Recorded(FullRamp&) const override { return false; }
    // Nothing is written once the compositor has ended the control.
    Status Write(const FullRamp& ramp) override;
    // Lets the control go: the compositor puts its own ramp back.
    Status Restore() override {
        Release();
        return Status{};
    }
    std::optional<std::chrono::milliseconds> ResendInterval() const override { return std::nullopt; }

    // Lets the control go, before the connection closes.
    void Release();

    struct Listeners;

private:
    bool Held() const { return control_ && size_ > 0 && !failed_; }
    bool Take(wl_output* output);

    WaylandConnection& connection_;
    WlPtr<zwlr_gamma_control_v1, wl_destroy::GammaControl> control_;
    wl_output* output_ = nullptr;
    std::size_t size_ = 0;
    bool failed_ = false;
};
