// Two behaviours of Form1 on the scripted layer that no other test holds: repaints at the wait's
// pump and at the pump after it restore the surfaces once, and CreateGamma without the capability
// calls nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/form1.h"
#include "tests/fake/expected_calls.h"

namespace {

using namespace expected;

const Calls kPump = {"ws.Pump()"};
const Calls kWait = {"dd.TestCooperativeLevel()", "ws.Pump()"};
const Calls kPaint = {"event.Paint"};

Calls Restore() {
    return {"dd.RestoreAllSurfaces()", "ws.ProgramDirectory()", BackdropLoad()};
}

Picture OnBackdrop(const std::string& backdrop) {
    Picture picture;
    picture.backdrop = backdrop;
    return picture;
}

// The frame that finds the mode lost is repainted at its wait's pump, and that frame restores;
// repainted again at the outer frame's own pump after the wait, the frame there finds the surfaces
// restored, and so does the outer frame after it: one loss, one restore, and every copy from the
// backdrop loaded after it.
TEST(RecoveryOnce, PaintsAtTheWaitPumpAndThePumpAfterItRestoreOnce) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.ScriptCooperativeResults({1});
    fake.DeliverAtPump(1, FakeEvent::Paint());
    fake.DeliverAtPump(3, FakeEvent::Paint());
    fake.DeliverAtPump(6, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    const Picture restored = OnBackdrop("backdrop#2");
    EXPECT_EQ(fake.Log(), Join({StartUp(), kWait, kPaint, kWait, Restore(), Drawing(restored), kWait, kPaint, kWait,
                                Drawing(restored), Drawing(restored), kPump, kWait, ClickEnd()}));
    EXPECT_EQ(fake.Calls("dd.RestoreAllSurfaces"), 1);
    EXPECT_FALSE(form.bRestore);
}

// Called on its own while the capability is missing, CreateGamma takes no gamma control and reads
// no ramp: nothing is called, and the saved ramp stays all 0.
TEST(CreateGammaAlone, WithoutTheCapabilityCallsNothing) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.SetHardwareCaps2(DDCAPS2_PRIMARYGAMMA);
    form.bGammaSupported = false;

    form.CreateGamma();

    EXPECT_TRUE(fake.Log().empty()) << fake.Log().front();
    EXPECT_EQ(form.GammaControl, nullptr);
    const DDGAMMARAMP zero{};
    EXPECT_EQ(std::memcmp(&form.SavedRamp, &zero, sizeof zero), 0);
}

}  // namespace
