// An output's gamma ramp through the wlroots gamma-control protocol: the control taken for the
// output the window is on, its size, each ramp written as the protocol asks (red, green then blue,
// 16 bits an entry, in a file the compositor reads), and given back by letting the control go,
// which has the compositor put its own ramp back; it does so too when the program's connection
// ends however the program ends.
//
// LIMITATIONS: the protocol cannot read the ramp in force, so the ramp the program starts from is
// the identity ramp, which is what the compositor puts back. A control the compositor ends later
// (another client took the output's gamma) writes nothing from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/platform.h"

class WaylandConnection;
struct wl_output;
struct zwlr_gamma_control_v1;

class GammaControl {
public:
    GammaControl() = default;
    ~GammaControl() { Release(); }
    GammaControl(const GammaControl&) = delete;
    GammaControl& operator=(const GammaControl&) = delete;

    // The control of output, asked for and answered (bounded): true where the compositor gives it
    // with a size. The one held already is kept where it is output's and still good.
    bool Take(WaylandConnection& connection, wl_output* output);
    // Lets the control go: the compositor puts its own ramp back.
    void Release();
    bool Held() const { return control_ && size_ > 0 && !failed_; }

    // The ramp the program starts from, at its 256 entries a channel: the identity ramp at the
    // output's size as the program's levels see it (exactly entry i = i * 65535 / 255 at 256
    // entries), so that the settings at 0 give the identity back bit for bit at any size; the
    // identity at 256 while no control is held.
    void StartingRamp(std::uint16_t red[256], std::uint16_t green[256], std::uint16_t blue[256]) const;
    // The program's 256 entries a channel, carried onto the output's size; nothing is written once
    // the compositor has ended the control.
    Status Write(const std::uint16_t red[256], const std::uint16_t green[256], const std::uint16_t blue[256]);

    struct Listeners;

private:
    zwlr_gamma_control_v1* control_ = nullptr;
    wl_output* output_ = nullptr;
    WaylandConnection* connection_ = nullptr;
    std::size_t size_ = 0;
    bool failed_ = false;
    // The identity ramp at the output's size, and what of it the program's 256 levels see.
    std::vector<std::uint16_t> base_;
    std::uint16_t sampled_[256] = {};
    std::vector<std::uint16_t> table_;
};
