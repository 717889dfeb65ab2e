// The program's side of a hardware gamma ramp, whatever sets it: the ramp the program's 256 entries
// a channel were read from (its base, at the monitor's own size) and its 256-entry sample, the
// program's entries carried onto that base at every set, and the rule for when a set is sent at
// all: only when the ramp changed, or when the source's resend interval has passed. Pure C++: the
// source (desktop/ramp_source.h) does the talking.
//
// LIMITATIONS: a set that is not sent is not checked either, so a refusal the desktop reports in
// the meantime is seen at the next set that is sent.
#pragma once

#include <chrono>
#include <cstdint>

#include "display/platform.h"
#include "platform/desktop/ramp_source.h"

class GammaRamp {
public:
    using Clock = std::chrono::steady_clock;

    explicit GammaRamp(RampSource& source, Clock::time_point (*now)() = Clock::now) : source_(source), now_(now) {}

    // The source's name, for texts.
    std::string_view Name() const { return source_.Name(); }

    // Picks the ramp of the monitor at place; false where it has none. What was read or sent
    // before is forgotten.
    bool Find(const MonitorPlace& place);
    // The chosen ramp now at 256 entries a channel, which becomes the base of the sets that follow;
    // the identity where the source can't read the ramp in force.
    Status Read(DDGAMMARAMP& ramp);
    // Sets the program's 256 entries a channel, carried onto the base (the last Read's, else the
    // desktop's ramp as recorded): entries equal to the base's sample give the base back bit for
    // bit. Sent where the ramp differs from the last one sent, or the resend interval has passed.
    Status Write(const DDGAMMARAMP& ramp);
    // The desktop's ramps back wherever the program set one; a failure where some could not go back
    // (the next call tries again).
    Status GiveBack();
    // The desktop's ramps recorded afresh, as the program takes the screen again: the base becomes
    // the ramp recorded now.
    void Record();

private:
    void SetBase(FullRamp base);

    RampSource& source_;
    Clock::time_point (*now_)();
    // The full-size ramp the program's entries are carried onto, and its 256 samples; kept until
    // the choice or the record changes.
    bool base_ready_ = false;
    FullRamp base_;
    std::uint16_t sampled_[3][256] = {};
    // What is sent, made at the base's size whenever the base is set.
    FullRamp out_;
    // The last ramp sent, and when; forgotten whenever the monitor may hold another ramp because of
    // the program (a failed set, the desktop's ramp put back, another choice).
    bool sent_known_ = false;
    DDGAMMARAMP sent_;
    Clock::time_point sent_at_;
};

// The identity ramp at size entries (at least 2): entry i is i * 65535 / (size - 1), rounded.
std::vector<std::uint16_t> IdentityRamp(std::size_t size);
