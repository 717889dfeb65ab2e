// Gamma on the scripted layer: the capability bit, the saved ramp, the ramp set on every pass with
// the settings the keys chose, a refused set, loss and regain, and failures of the start-up steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "app/form1.h"
#include "gamma/ramp.h"
#include "tests/fake/expected_calls.h"

namespace {

using namespace expected;

const Calls kPump = {"ws.Pump()"};

bool SameRamp(const DDGAMMARAMP& a, const DDGAMMARAMP& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool AllZero(const DDGAMMARAMP& ramp) { return SameRamp(ramp, DDGAMMARAMP{}); }

// A desktop ramp that is not the identity: a gamma curve for red, a plain ramp for green, and steps
// with flat runs for blue.
DDGAMMARAMP DesktopRamp() {
    DDGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = static_cast<std::uint16_t>(std::lround(65535.0 * std::pow(i / 255.0, 1 / 2.2)));
        ramp.green[i] = static_cast<std::uint16_t>(i * 257);
        ramp.blue[i] = static_cast<std::uint16_t>((i / 16) * 4369);
    }
    return ramp;
}

std::uint16_t Moved(std::uint16_t saved, std::int16_t setting) {
    return setting == 0 ? saved : static_cast<std::uint16_t>(AdjustedLevel(saved, setting));
}

// The ramp the program must set for these settings, written out entry by entry.
DDGAMMARAMP Expected(const DDGAMMARAMP& saved, std::int16_t red, std::int16_t green, std::int16_t blue) {
    DDGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = Moved(saved.red[i], red);
        ramp.green[i] = Moved(saved.green[i], green);
        ramp.blue[i] = Moved(saved.blue[i], blue);
    }
    return ramp;
}

// A display whose hardware sets the ramp and holds DesktopRamp() at start.
void WithHardwareGamma(FakePlatform& fake) {
    fake.SetHardwareCaps2(DDCAPS2_PRIMARYGAMMA);
    fake.SetDeviceRamp(DesktopRamp());
}

struct CapsCase {
    const char* name;
    std::int32_t hardware;
    std::int32_t emulation;
    bool supported;
};

void PrintTo(const CapsCase& c, std::ostream* out) { *out << c.name; }

class Capability : public testing::TestWithParam<CapsCase> {};

// Only the primary-gamma bit of the hardware record counts. With it the gamma control is taken and
// the device's ramp saved; without it nothing of the gamma control is called and the ramps stay 0.
TEST_P(Capability, DecidesFromTheHardwareBitAlone) {
    const CapsCase& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.SetHardwareCaps2(c.hardware);
    fake.SetEmulationCaps2(c.emulation);
    fake.SetDeviceRamp(DesktopRamp());
    fake.DeliverAtPump(4, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(form.bGammaSupported, c.supported);
    if (c.supported) {
        EXPECT_EQ(fake.Log(), Join({GammaStartUp(), GammaPass(), GammaPass(), ClickEnd()}));
        EXPECT_NE(form.GammaControl, nullptr);
        EXPECT_TRUE(SameRamp(form.SavedRamp, DesktopRamp()));
    } else {
        EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), kPump, Frame(), kPump, ClickEnd()}));
        EXPECT_EQ(form.GammaControl, nullptr);
        EXPECT_TRUE(AllZero(form.SavedRamp));
        EXPECT_TRUE(AllZero(form.GammaRamp));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bits, Capability,
    testing::Values(CapsCase{"PrimaryGammaAlone", DDCAPS2_PRIMARYGAMMA, 0, true},
                    CapsCase{"PrimaryGammaAmongOthers", static_cast<std::int32_t>(0x80000000u | 0x20000 | 0x1FF), 0, true},
                    CapsCase{"NoBits", 0, 0, false},
                    CapsCase{"OtherBitsOnly", static_cast<std::int32_t>(0xFFFFFFFFu & ~0x20000u), 0, false},
                    CapsCase{"OnlyInEmulation", 0, DDCAPS2_PRIMARYGAMMA, false}),
    [](const testing::TestParamInfo<CapsCase>& info) { return std::string(info.param.name); });

// Keys from any pump move the settings; the frame after shows them and the ramp set after that
// frame is computed from the saved ramp with them. Modifiers make no difference.
TEST(GammaPasses, EachPassSetsTheRampOfTheSettingsItShows) {
    FakePlatform fake;
    Form1 form(fake, fake);
    WithHardwareGamma(fake);
    // The end of the first pass, then the recovery pump of the second frame.
    fake.DeliverAtPump(2, FakeEvent::KeyDown(VK_INSERT, SHIFT_MASK));
    fake.DeliverAtPump(2, FakeEvent::KeyDown(VK_END, CTRL_MASK | ALT_MASK));
    fake.DeliverAtPump(3, FakeEvent::KeyDown(VK_PRIOR));
    fake.DeliverAtPump(3, FakeEvent::KeyDown(VK_PRIOR));
    fake.DeliverAtPump(4, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    Picture second;
    second.red = 1;
    second.green = -1;
    second.blue = 2;
    second.gamma = true;
    EXPECT_EQ(fake.Log(), Join({GammaStartUp(), GammaPass(),
                                {"event.KeyDown(0x2d,1)", "event.KeyDown(0x23,6)"},
                                HeldRecovery(), {"event.KeyDown(0x21,0)", "event.KeyDown(0x21,0)"}, Drawing(second),
                                {"gamma.SetGammaRamp(0x0)", "ws.Pump()"}, ClickEnd()}));
    const DDGAMMARAMP expected = Expected(DesktopRamp(), 1, -1, 2);
    EXPECT_TRUE(SameRamp(fake.LastSetRamp(), expected));
    EXPECT_TRUE(SameRamp(form.GammaRamp, expected));
    EXPECT_TRUE(SameRamp(form.SavedRamp, DesktopRamp()));
}

// A Paint between passes draws a frame of its own, which no ramp follows.
TEST(GammaPasses, PaintBetweenPassesSetsNoRamp) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.SetHardwareCaps2(DDCAPS2_PRIMARYGAMMA);
    fake.DeliverAtPump(2, FakeEvent::Paint());
    fake.DeliverAtPump(5, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    Picture lit;
    lit.gamma = true;
    EXPECT_EQ(fake.Log(), Join({GammaStartUp(), Frame(lit), {"gamma.SetGammaRamp(0x0)", "ws.Pump()", "event.Paint"},
                                Frame(lit), GammaPass(), ClickEnd()}));
}

// A refused ramp ends that call quietly with the computed entries kept; the next pass sets again.
TEST(GammaPasses, RefusedSetIsQuietAndTheNextPassSetsAgain) {
    // Red one step down before the first frame, and the first set refused.
    auto script = [](FakePlatform& fake, int click_pump) {
        WithHardwareGamma(fake);
        fake.DeliverAtPump(1, FakeEvent::KeyDown(VK_DELETE));
        fake.FailAt("gamma.SetGammaRamp", 1, DDERR_GENERIC, "the adapter refused the ramp");
        fake.DeliverAtPump(click_pump, FakeEvent::Click());
    };
    FakePlatform fake;
    Form1 form(fake, fake);
    script(fake, 2);

    EXPECT_EQ(fake.Run(form), 0);

    Picture first;
    first.red = -1;
    first.gamma = true;
    EXPECT_EQ(fake.Log(), Join({GammaStartUp(), HeldRecovery(), {"event.KeyDown(0x2e,0)"}, Drawing(first),
                                {"gamma.SetGammaRamp(0x0)", "ws.Pump()"}, ClickEnd()}));
    EXPECT_TRUE(fake.ReportedErrors().empty());
    EXPECT_TRUE(AllZero(fake.LastSetRamp()));
    EXPECT_TRUE(SameRamp(form.GammaRamp, Expected(DesktopRamp(), -1, 0, 0)));

    // One pass more: the ramp is set again.
    FakePlatform again;
    Form1 form2(again, again);
    script(again, 4);

    EXPECT_EQ(again.Run(form2), 0);

    EXPECT_EQ(again.Calls("gamma.SetGammaRamp"), 2);
    EXPECT_TRUE(SameRamp(again.LastSetRamp(), Expected(DesktopRamp(), -1, 0, 0)));
}

// The saved ramp and the gamma control outlive a loss: neither is asked for again, and the pass
// after the frame that restored sets the ramp from the same saved ramp.
TEST(GammaPasses, LossAndRegainKeepTheSavedRampAndTheControl) {
    FakePlatform fake;
    Form1 form(fake, fake);
    WithHardwareGamma(fake);
    fake.ScriptCooperativeResults({1, 1}, 2);
    fake.DeliverAtPump(3, FakeEvent::KeyDown(VK_HOME));
    fake.DeliverAtPump(7, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Calls("dd.GetCaps"), 1);
    EXPECT_EQ(fake.Calls("primary.GetDirectDrawGammaControl"), 1);
    EXPECT_EQ(fake.Calls("gamma.GetGammaRamp"), 1);
    EXPECT_EQ(fake.Calls("dd.RestoreAllSurfaces"), 1);
    EXPECT_EQ(fake.Calls("gamma.SetGammaRamp"), 2);
    EXPECT_TRUE(SameRamp(form.SavedRamp, DesktopRamp()));
    EXPECT_TRUE(SameRamp(fake.LastSetRamp(), Expected(DesktopRamp(), 0, 1, 0)));
}

struct GammaStepFailure {
    const char* operation;
    bool supported_after;
    bool control_after;
};

void PrintTo(const GammaStepFailure& c, std::ostream* out) { *out << c.operation; }

class GammaStartUpFails : public testing::TestWithParam<GammaStepFailure> {};

// A failing gamma step ends start-up with the report; what it leaves behind depends on the step.
TEST_P(GammaStartUpFails, ReportsAndEndsAtTheFailingStep) {
    const GammaStepFailure& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    WithHardwareGamma(fake);
    fake.FailAt(c.operation, 1, DDERR_UNSUPPORTED, "no gamma here after all");

    const int status = fake.Run(form);

    EXPECT_NE(status, 0);
    EXPECT_EQ(fake.Log(), Join({UpTo(GammaStartUp(), c.operation), Reported(DDERR_UNSUPPORTED, "no gamma here after all", status)}));
    EXPECT_EQ(form.bGammaSupported, c.supported_after);
    EXPECT_EQ(form.GammaControl != nullptr, c.control_after);
    EXPECT_TRUE(AllZero(form.SavedRamp));
    EXPECT_FALSE(form.bInit);
}

INSTANTIATE_TEST_SUITE_P(EveryGammaStep, GammaStartUpFails,
                         testing::Values(GammaStepFailure{"dd.GetCaps", false, false},
                                         GammaStepFailure{"primary.GetDirectDrawGammaControl", true, false},
                                         GammaStepFailure{"gamma.GetGammaRamp", true, true}),
                         [](const testing::TestParamInfo<GammaStepFailure>& info) {
                             std::string name = info.param.operation;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// UpdateGamma on its own, on a recording gamma control.
class RecordingGamma : public DirectDrawGammaControl {
public:
    Status GetGammaRamp(std::int32_t, DDGAMMARAMP&) override { return Status{}; }
    Status SetGammaRamp(std::int32_t flags, const DDGAMMARAMP& ramp) override {
        ++sets;
        last_flags = flags;
        last = ramp;
        return refuse ? Status{DDERR_GENERIC, "refused"} : Status{};
    }
    int sets = 0;
    std::int32_t last_flags = -1;
    DDGAMMARAMP last;
    bool refuse = false;
};

class UpdateGammaAlone : public testing::Test {
protected:
    UpdateGammaAlone() : form(fake, fake) {
        form.bGammaSupported = true;
        form.GammaControl = control;
        form.SavedRamp = DesktopRamp();
    }
    void Update(std::int16_t red, std::int16_t green, std::int16_t blue) { form.UpdateGamma(red, green, blue); }

    FakePlatform fake;
    Form1 form;
    std::shared_ptr<RecordingGamma> control = std::make_shared<RecordingGamma>();
};

TEST_F(UpdateGammaAlone, AllSettingsAtZeroSetTheSavedRampBitForBit) {
    Update(0, 0, 0);
    EXPECT_EQ(control->sets, 1);
    EXPECT_EQ(control->last_flags, 0);
    EXPECT_TRUE(SameRamp(control->last, DesktopRamp()));
}

// Each channel follows its own setting only: moving two leaves the third exactly as saved.
TEST_F(UpdateGammaAlone, ChannelsNeverAffectEachOther) {
    const struct {
        std::int16_t red, green, blue;
    } cases[] = {{-50, 37, 0}, {0, -99, 99}, {12, 0, -1}, {99, 99, 99}, {-99, -99, -99}};
    for (const auto& c : cases) {
        Update(c.red, c.green, c.blue);
        EXPECT_TRUE(SameRamp(control->last, Expected(DesktopRamp(), c.red, c.green, c.blue)))
            << c.red << "," << c.green << "," << c.blue;
    }
    EXPECT_EQ(control->sets, 5);
}

TEST_F(UpdateGammaAlone, SameSettingsGiveTheSameRampAndZeroGivesTheSavedOneBack) {
    Update(40, -40, 7);
    const DDGAMMARAMP first = control->last;
    Update(40, -40, 7);
    EXPECT_TRUE(SameRamp(control->last, first));
    Update(0, 0, 0);
    EXPECT_TRUE(SameRamp(control->last, DesktopRamp()));
}

TEST_F(UpdateGammaAlone, WithoutSupportNothingIsComputedOrSet) {
    form.bGammaSupported = false;
    Update(50, 50, 50);
    EXPECT_EQ(control->sets, 0);
    EXPECT_TRUE(AllZero(form.GammaRamp));
}

TEST_F(UpdateGammaAlone, RefusedSetReturnsWithTheComputedRamp) {
    control->refuse = true;
    Update(-1, 2, -3);
    EXPECT_EQ(control->sets, 1);
    EXPECT_TRUE(SameRamp(form.GammaRamp, Expected(DesktopRamp(), -1, 2, -3)));
    EXPECT_TRUE(SameRamp(form.SavedRamp, DesktopRamp()));
    EXPECT_TRUE(fake.Log().empty());
}

}  // namespace
