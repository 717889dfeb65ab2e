// The main loop on the scripted layer: what one pass does, a Click at every kind of pump, several
// events in one pump, and a Paint between two passes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/form1.h"
#include "tests/fake/expected_calls.h"

namespace {

using namespace expected;

const Calls kPump = {"ws.Pump()"};
const Calls kWait = {"dd.TestCooperativeLevel()", "ws.Pump()"};

// Each pass is one frame and one pump, with nothing in between and no pause.
TEST(MainLoop, EachPassIsOneFrameThenOnePump) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.DeliverAtPump(6, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), Repeat(Join({Frame(), kPump}), 2), Frame(), kPump, ClickEnd()}));
    EXPECT_TRUE(form.bRunning);
    EXPECT_EQ(form.intFrameCount, 3);
}

struct ClickCase {
    const char* name;
    std::vector<std::int32_t> cooperative_results;
    int paint_pump;  // 0: no Paint
    int click_pump;
    Calls before_click;  // after start-up, up to the pump that dispatches the Paint or the Click
};

void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }

class ClickAtPump : public testing::TestWithParam<ClickCase> {};

// Whatever pump dispatches the Click, the display is given back and the process ends there: no
// frame, flip or pump comes after it.
TEST_P(ClickAtPump, GivesTheDisplayBackAndEndsThere) {
    const ClickCase& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.ScriptCooperativeResults(c.cooperative_results);
    if (c.paint_pump != 0) fake.DeliverAtPump(c.paint_pump, FakeEvent::Paint());
    fake.DeliverAtPump(c.click_pump, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), c.before_click, ClickEnd()}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryPump, ClickAtPump,
    testing::Values(
        ClickCase{"EndOfPass", {}, 0, 2, Join({Frame(), kPump})},
        ClickCase{"RecoveryPumpWhileHeld", {}, 0, 1, kWait},
        // The second test still finds the mode lost, so pump 2 is a wait pump.
        ClickCase{"WaitWhileLost", {1, 1}, 0, 2, Join({kWait, kWait})},
        // The second test finds the mode back, so pump 2 is the pump after the wait.
        ClickCase{"PumpAfterTheWait", {1}, 0, 2, Join({kWait, kWait})},
        ClickCase{"NestedFrameFromEndOfPass", {}, 2, 3, Join({Frame(), kPump, {"event.Paint"}, kWait})},
        ClickCase{"NestedFrameFromRecoveryPump", {}, 1, 2, Join({kWait, {"event.Paint"}, kWait})},
        ClickCase{"NestedFrameFromWaitPump", {1}, 1, 2, Join({kWait, {"event.Paint"}, kWait})}),
    [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

// Events of one pump run in delivery order: key-downs before the Click are handled, nothing is drawn
// after it, and events after it are never handled.
TEST(MainLoop, EventsOfOnePumpRunInOrderUpToTheClick) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.DeliverAtPump(2, FakeEvent::KeyDown(VK_INSERT));
    fake.DeliverAtPump(2, FakeEvent::KeyDown(VK_HOME, SHIFT_MASK));
    fake.DeliverAtPump(2, FakeEvent::Click());
    fake.DeliverAtPump(2, FakeEvent::Paint());
    fake.DeliverAtPump(2, FakeEvent::KeyDown(VK_PRIOR));
    fake.DeliverAtPump(3, FakeEvent::Paint());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), kPump, {"event.KeyDown(0x2d,0)", "event.KeyDown(0x24,1)"},
                                ClickEnd()}));
}

// A Paint between passes draws one whole frame more, and it counts for the frame rate.
TEST(MainLoop, PaintBetweenPassesDrawsOneMoreFrame) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.DeliverAtPump(2, FakeEvent::Paint());
    fake.DeliverAtPump(5, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), kPump, {"event.Paint"}, Frame(), Frame(), kPump, ClickEnd()}));
    EXPECT_EQ(form.intFrameCount, 3);
}

// A Paint inside a frame's recovery step runs a whole frame first; the outer frame then draws its
// own picture, so a nested Paint can come again and again without the program losing its place.
TEST(MainLoop, PaintsNestDeeperWithEachPump) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.DeliverAtPump(1, FakeEvent::Paint());
    fake.DeliverAtPump(2, FakeEvent::Paint());
    fake.DeliverAtPump(4, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), kWait, {"event.Paint"}, kWait, {"event.Paint"}, Frame(), Drawing(),
                                Drawing(), kPump, ClickEnd()}));
    EXPECT_EQ(form.intFrameCount, 3);
}

}  // namespace
