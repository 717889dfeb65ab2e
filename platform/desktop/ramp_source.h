// The boundary to whatever sets a monitor's hardware gamma ramp for the program (XRandR's CRTC
// gamma, a compositor's gamma control): it chooses the ramp of the window's monitor, reads and sets
// it at the monitor's own size, and puts back the ramps the desktop had. What the program's 256
// entries a channel become at that size, and when a ramp is worth sending, is common/gamma_ramp's.
// No toolkit or desktop-system type appears here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/platform.h"
#include "platform/desktop/screen_area.h"

// The monitor the window is on, as the desktop system knows it.
struct MonitorPlace {
    // Its area, in the desktop's coordinates.
    ScreenArea area;
    // Its connector's name ("DP-1", "HEADLESS-1") where the desktop system tells it, else empty.
    std::string connector;
    // The desktop system's own object for it (a wl_output), for a source on the same connection;
    // opaque here, null where there is none.
    const void* native = nullptr;
};

// A ramp at a monitor's own size: three channels of the same number of entries.
struct FullRamp {
    std::vector<std::uint16_t> red, green, blue;
    std::size_t Size() const { return red.size(); }
    bool Empty() const { return red.empty(); }
    bool operator==(const FullRamp&) const = default;
};

class RampSource {
public:
    virtual ~RampSource() = default;

    // The source in texts, as a user would look it up ("XRandR 1.2 CRTC gamma").
    virtual std::string_view Name() const = 0;

    // Records the desktop's ramps as they are now: what Restore puts back. Made when the source
    // opens, and again as the program takes the screen after a loss (the user may have changed them
    // meanwhile); a ramp the program still holds keeps the desktop's from before.
    virtual void Record() = 0;

    // Picks the ramp of the monitor at place: false where it has none the program can set.
    virtual bool Choose(const MonitorPlace& place) = 0;
    // The chosen ramp's entries a channel; 0 while none is chosen.
    virtual std::size_t Size() const = 0;
    // The chosen ramp as the monitor has it now. Left empty where the source can't read a ramp in
    // force (the program then starts from the identity); a failure where it can and did not.
    virtual Status Read(FullRamp& ramp) = 0;
    // The chosen ramp as last recorded; false where the source can't tell (the identity then).
    virtual bool Recorded(FullRamp& ramp) const = 0;
    // Sets a ramp of Size() entries a channel on the chosen monitor. A failure says why it was not
    // set, a refusal the desktop has reported since the last write included.
    virtual Status Write(const FullRamp& ramp) = 0;
    // Puts the recorded ramp back wherever this source set one. A failure where any could not go
    // back: those still count as set, and the next call tries them again.
    virtual Status Restore() = 0;

    // How long an unchanged ramp goes unsent: another client may set a ramp of its own meanwhile,
    // which the next send covers again. None: an unchanged ramp is never sent again.
    virtual std::optional<std::chrono::milliseconds> ResendInterval() const = 0;
};
