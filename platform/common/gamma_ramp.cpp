// The base a ramp is carried onto, and when a set is worth sending.
#include "platform/common/gamma_ramp.h"

#include <cstring>

#include "platform/common/ramp_sampling.h"

std::vector<std::uint16_t> IdentityRamp(std::size_t size) {
    std::vector<std::uint16_t> ramp(size);
    for (std::size_t i = 0; i < size; ++i)
        ramp[i] = static_cast<std::uint16_t>((i * 65535 + (size - 1) / 2) / (size - 1));
    return ramp;
}

namespace {

// The identity at a size a ramp can have, else at the program's own 256 entries.
FullRamp Identity(std::size_t size) {
    const std::vector<std::uint16_t> channel = IdentityRamp(size >= 2 ? size : 256);
    return FullRamp{channel, channel, channel};
}

}  // namespace

bool GammaRamp::Find(const MonitorPlace& place) {
    base_ready_ = false;
    sent_known_ = false;
    return source_.Choose(place) && source_.Size() >= 2;
}

void GammaRamp::SetBase(FullRamp base) {
    base_ = std::move(base);
    SampleRamp(base_.red, sampled_[0]);
    SampleRamp(base_.green, sampled_[1]);
    SampleRamp(base_.blue, sampled_[2]);
    // What is sent has the base's size.
    out_ = base_;
    base_ready_ = true;
}

Status GammaRamp::Read(DDGAMMARAMP& ramp) {
    FullRamp now;
    if (const Status read = source_.Read(now); read.Failed()) return read;
    SetBase(now.Empty() ? Identity(source_.Size()) : std::move(now));
    std::memcpy(ramp.red, sampled_[0], sizeof ramp.red);
    std::memcpy(ramp.green, sampled_[1], sizeof ramp.green);
    std::memcpy(ramp.blue, sampled_[2], sizeof ramp.blue);
    return Status{};
}

Status GammaRamp::Write(const DDGAMMARAMP& ramp) {
    const std::size_t size = source_.Size();
    if (size < 2) return Status{DDERR_GENERIC, "the screen has no gamma ramp to set"};
    // The same ramp again is on the monitor already; where the source asks for it, it is sent
    // again now and then, which puts it back should another client have set one since.
    const Clock::time_point now = now_();
    const auto resend = source_.ResendInterval();
    if (sent_known_ && (!resend || now - sent_at_ < *resend) && std::memcmp(&ramp, &sent_, sizeof ramp) == 0)
        return Status{};
    if (!base_ready_ || base_.Size() != size) {
        FullRamp recorded;
        SetBase(source_.Recorded(recorded) && recorded.Size() == size ? std::move(recorded) : Identity(size));
    }
    CarryRamp(ramp.red, sampled_[0], base_.red, out_.red.data());
    CarryRamp(ramp.green, sampled_[1], base_.green, out_.green.data());
    CarryRamp(ramp.blue, sampled_[2], base_.blue, out_.blue.data());
    const Status written = source_.Write(out_);
    sent_known_ = !written.Failed();
    if (sent_known_) {
        sent_ = ramp;
        sent_at_ = now;
    }
    return written;
}

Status GammaRamp::GiveBack() {
    sent_known_ = false;
    return source_.Restore();
}

void GammaRamp::Record() {
    source_.Record();
    base_ready_ = false;
    sent_known_ = false;
}
