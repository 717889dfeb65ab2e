// The ramp bookkeeping every ramp source shares, over a scripted source and a scripted clock: which
// full-size ramp the program's 256 entries are carried onto (the one read, the desktop's as
// recorded, or the identity where nothing can be read), when a set is sent at all, and what a
// failed set or give-back leaves. Pure C++: no toolkit, no display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/gamma_ramp.h"

namespace {

using namespace std::chrono_literals;

FullRamp Uneven(std::size_t size, int seed) {
    FullRamp ramp;
    for (std::size_t i = 0; i < size; ++i) {
        const auto level = static_cast<std::uint16_t>((i * 65535 / (size - 1) * 3 / 4) + ((i + seed) % 3) * 7);
        ramp.red.push_back(level);
        ramp.green.push_back(static_cast<std::uint16_t>(65535 - level));
        ramp.blue.push_back(static_cast<std::uint16_t>(level / 2 + seed));
    }
    return ramp;
}

class ScriptedSource : public RampSource {
public:
    std::size_t size = 256;
    // What a read finds (empty: the source can't read a ramp in force), and what was recorded.
    FullRamp now;
    std::optional<FullRamp> recorded;
    std::optional<std::chrono::milliseconds> resend = 500ms;
    int failures_to_come = 0;

    std::vector<FullRamp> written;
    int restores = 0;

    std::string_view Name() const override { return "scripted"; }
    void Record() override {}
    bool Choose(const MonitorPlace&) override { return size > 0; }
    std::size_t Size() const override { return size; }
    Status Read(FullRamp& ramp) override {
        ramp = now;
        return Status{};
    }
    bool Recorded(FullRamp& ramp) const override {
        if (recorded) ramp = *recorded;
        return recorded.has_value();
    }
    Status Write(const FullRamp& ramp) override {
        if (failures_to_come > 0) {
            --failures_to_come;
            return Status{DDERR_GENERIC, "refused"};
        }
        written.push_back(ramp);
        return Status{};
    }
    Status Restore() override {
        ++restores;
        return Status{};
    }
    std::optional<std::chrono::milliseconds> ResendInterval() const override { return resend; }
};

// The scripted clock.
GammaRamp::Clock::time_point g_now{};
GammaRamp::Clock::time_point Now() { return g_now; }

DDGAMMARAMP Flat(std::uint16_t level) {
    DDGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = level;
    return ramp;
}

// The program's entries at settings 0 are what it read: they give the base back bit for bit, so the
// base a set is carried onto is the one written then.
TEST(GammaRamp, TheBaseIsTheRampReadElseTheDesktopsAsRecordedElseTheIdentity) {
    struct Case {
        const char* name;
        std::size_t size;
        bool readable;
        bool read_first;
        bool recorded;
    };
    const Case cases[] = {
        {"read at 256", 256, true, true, false},
        {"read at 1024", 1024, true, true, true},
        {"read at 64", 64, true, true, false},
        {"not read: the record", 1024, true, false, true},
        {"nothing to read or record: the identity", 1024, false, true, false},
        {"neither read nor recorded: the identity", 256, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source;
        source.size = c.size;
        if (c.readable) source.now = Uneven(c.size, 1);
        if (c.recorded) source.recorded = Uneven(c.size, 2);
        GammaRamp ramp(source, Now);
        ASSERT_TRUE(ramp.Find(MonitorPlace{}));
        DDGAMMARAMP entries;
        if (c.read_first) {
            ASSERT_FALSE(ramp.Read(entries).Failed());
        } else {
            // What the base samples to: the program's entries at settings 0.
            ScriptedSource sampler;
            sampler.size = c.size;
            sampler.now = c.recorded ? *source.recorded : FullRamp{};
            GammaRamp sampled(sampler, Now);
            ASSERT_TRUE(sampled.Find(MonitorPlace{}));
            ASSERT_FALSE(sampled.Read(entries).Failed());
        }
        ASSERT_FALSE(ramp.Write(entries).Failed());
        ASSERT_EQ(source.written.size(), 1u);
        const FullRamp identity{IdentityRamp(c.size), IdentityRamp(c.size), IdentityRamp(c.size)};
        const FullRamp& base = c.read_first ? (c.readable ? source.now : identity) : (c.recorded ? *source.recorded : identity);
        EXPECT_EQ(source.written[0], base);
    }
}

// The desktop recorded afresh (a regain) or another monitor chosen: the base read before is gone,
// and the next set is carried onto what is recorded now.
TEST(GammaRamp, ARecordOrAChoiceForgetsTheBaseRead) {
    for (const bool by_record : {true, false}) {
        SCOPED_TRACE(by_record ? "record" : "choice");
        ScriptedSource source;
        source.now = Uneven(256, 1);
        GammaRamp ramp(source, Now);
        ASSERT_TRUE(ramp.Find(MonitorPlace{}));
        DDGAMMARAMP read;
        ASSERT_FALSE(ramp.Read(read).Failed());
        source.recorded = Uneven(256, 5);
        if (by_record)
            ramp.Record();
        else
            ASSERT_TRUE(ramp.Find(MonitorPlace{}));
        DDGAMMARAMP recorded_entries;
        for (int i = 0; i < 256; ++i) {
            recorded_entries.red[i] = source.recorded->red[i];
            recorded_entries.green[i] = source.recorded->green[i];
            recorded_entries.blue[i] = source.recorded->blue[i];
        }
        ASSERT_FALSE(ramp.Write(recorded_entries).Failed());
        ASSERT_EQ(source.written.size(), 1u);
        EXPECT_EQ(source.written[0], *source.recorded);
    }
}

// The loop sets a ramp on every pass, mostly the same: a set is sent when it changed, when the
// source's interval has passed since the last one sent (never for a source without one), and again
// at once after a set that failed or a give-back, when the monitor may hold another ramp.
TEST(GammaRamp, ASetIsSentWhenItChangedOrIsDueOrTheMonitorMayHoldAnother) {
    struct Step {
        std::chrono::milliseconds at;
        enum { Set, SetFailing, GiveBack } what;
        std::uint16_t level;
        bool sent_every_500ms;
        bool sent_never_again;
    };
    const Step steps[] = {
        {0ms, Step::Set, 100, true, true},           {10ms, Step::Set, 100, false, false},
        {499ms, Step::Set, 100, false, false},       {500ms, Step::Set, 100, true, false},
        {510ms, Step::Set, 200, true, true},         {520ms, Step::SetFailing, 300, false, false},
        {530ms, Step::Set, 300, true, true},         {540ms, Step::Set, 300, false, false},
        {550ms, Step::GiveBack, 0, false, false},    {560ms, Step::Set, 300, true, true},
        {2000ms, Step::Set, 300, true, false},
    };
    for (const bool every_500ms : {true, false}) {
        SCOPED_TRACE(every_500ms ? "resent every 500 ms" : "never resent");
        ScriptedSource source;
        if (!every_500ms) source.resend.reset();
        GammaRamp ramp(source, Now);
        ASSERT_TRUE(ramp.Find(MonitorPlace{}));
        for (const Step& step : steps) {
            SCOPED_TRACE(std::to_string(step.at.count()) + " ms");
            g_now = GammaRamp::Clock::time_point{} + step.at;
            const std::size_t before = source.written.size();
            switch (step.what) {
                case Step::Set:
                    EXPECT_FALSE(ramp.Write(Flat(step.level)).Failed());
                    break;
                case Step::SetFailing:
                    source.failures_to_come = 1;
                    EXPECT_TRUE(ramp.Write(Flat(step.level)).Failed());
                    break;
                case Step::GiveBack:
                    EXPECT_FALSE(ramp.GiveBack().Failed());
                    break;
            }
            EXPECT_EQ(source.written.size() - before, (every_500ms ? step.sent_every_500ms : step.sent_never_again) ? 1u : 0u);
        }
        EXPECT_EQ(source.restores, 1);
    }
}

TEST(GammaRamp, WithoutARampChosenASetFailsWithItsReason) {
    ScriptedSource source;
    source.size = 0;
    GammaRamp ramp(source, Now);
    EXPECT_FALSE(ramp.Find(MonitorPlace{}));
    const Status set = ramp.Write(Flat(100));
    EXPECT_TRUE(set.Failed());
    EXPECT_EQ(set.text, "the screen has no gamma ramp to set");
    EXPECT_TRUE(source.written.empty());
}

}  // namespace
