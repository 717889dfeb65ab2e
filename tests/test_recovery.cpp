// Loss of the exclusive mode on the scripted layer: the wait, the restore and the reload of the
// backdrop, nested frames and bRestore, and failures inside the recovery.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "app/form1.h"
#include "tests/fake/expected_calls.h"

namespace {

using namespace expected;

const Calls kPump = {"ws.Pump()"};
const Calls kWait = {"dd.TestCooperativeLevel()", "ws.Pump()"};

Calls Restore(const std::string& directory = FakePlatform::kDefaultDirectory) {
    return {"dd.RestoreAllSurfaces()", "ws.ProgramDirectory()", BackdropLoad(directory)};
}

Picture OnBackdrop(const std::string& backdrop) {
    Picture picture;
    picture.backdrop = backdrop;
    return picture;
}

// The frame that finds the mode lost pumps once per test that finds it lost, and once more when it
// is back, restores once and reads the bitmap again; every non-zero result counts as lost. The next
// frame restores nothing and copies from the new backdrop.
TEST(Recovery, WaitsWhileLostThenRestoresOnceAndReloadsTheBackdrop) {
    const std::vector<std::vector<std::int32_t>> losses = {
        {1},
        {-1},
        {DDERR_NOEXCLUSIVEMODE},
        {1, DDERR_SURFACELOST, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 2},
    };
    for (const auto& results : losses) {
        const int lost = static_cast<int>(results.size());
        SCOPED_TRACE("lost for " + std::to_string(lost) + " tests, first result " + std::to_string(results[0]));
        FakePlatform fake;
        Form1 form(fake, fake);
        fake.SetProgramDirectory("/srv/v");
        fake.ScriptCooperativeResults(results);
        fake.DeliverAtPump(lost + 4, FakeEvent::Click());

        EXPECT_EQ(fake.Run(form), 0);

        EXPECT_EQ(fake.Log(), Join({StartUp("/srv/v"), Repeat(kWait, lost), kWait, Restore("/srv/v"),
                                    Drawing(OnBackdrop("backdrop#2")), kPump, Frame(OnBackdrop("backdrop#2")),
                                    kPump, ClickEnd()}));
        EXPECT_FALSE(form.bRestore);
    }
}

// A loss that begins in a later frame is noticed at that frame's head.
TEST(Recovery, LossInALaterFrameIsNoticedAtItsHead) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.ScriptCooperativeResults({1}, 2);
    fake.DeliverAtPump(5, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), kPump, kWait, kWait, Restore(), Drawing(OnBackdrop("backdrop#2")),
                                kPump, ClickEnd()}));
}

struct NestedPaint {
    const char* name;
    std::vector<int> paint_pumps;
    int click_pump;
    Calls after_start_up;
    int restores;
};

void PrintTo(const NestedPaint& c, std::ostream* out) { *out << c.name; }

class NestedPaintAfterALoss : public testing::TestWithParam<NestedPaint> {};

// A frame nested by a repaint clears bRestore at its start, but it never draws on surfaces that
// were not restored after the loss: the first frame to pass its last pump restores, and a frame
// outside it that still holds bRestore restores once more, as its own loss tells it to.
TEST_P(NestedPaintAfterALoss, NoFrameDrawsBeforeTheSurfacesAreRestored) {
    const NestedPaint& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.ScriptCooperativeResults({1});
    for (int pump : c.paint_pumps) fake.DeliverAtPump(pump, FakeEvent::Paint());
    fake.DeliverAtPump(c.click_pump, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), c.after_start_up, ClickEnd()}));
    EXPECT_EQ(fake.Calls("dd.RestoreAllSurfaces"), c.restores);
    // Every copy comes from a backdrop loaded after the loss.
    EXPECT_EQ(fake.Find("back.BltFast(0,0,backdrop,0,0,640,480,0x10)"), fake.Log().size());
    EXPECT_FALSE(form.bRestore);
}

const Calls kPaint = {"event.Paint"};

INSTANTIATE_TEST_SUITE_P(
    FromEachPump, NestedPaintAfterALoss,
    testing::Values(
        // The nested frame finds the mode back and restores; the outer frame marks its loss again
        // on return and restores after its own last pump.
        NestedPaint{"FromTheWait", {1}, 4,
                    Join({kWait, kPaint, kWait, Restore(), Drawing(OnBackdrop("backdrop#2")), kWait, Restore(),
                          Drawing(OnBackdrop("backdrop#3")), kPump}),
                    2},
        // The nested frame restores in the outer frame's place; the outer frame then finds the
        // surfaces restored and draws on them.
        NestedPaint{"FromThePumpAfterTheWait", {2}, 4,
                    Join({kWait, kWait, kPaint, kWait, Restore(), Drawing(OnBackdrop("backdrop#2")),
                          Drawing(OnBackdrop("backdrop#2")), kPump}),
                    1},
        // Two levels deep: the innermost frame restores, the two around it draw on what it loaded.
        NestedPaint{"TwoLevelsFromThePumpsAfterTheWait", {2, 3}, 5,
                    Join({kWait, kWait, kPaint, kWait, kPaint, kWait, Restore(), Drawing(OnBackdrop("backdrop#2")),
                          Drawing(OnBackdrop("backdrop#2")), Drawing(OnBackdrop("backdrop#2")), kPump}),
                    1}),
    [](const testing::TestParamInfo<NestedPaint>& info) { return std::string(info.param.name); });

// A nested frame that itself finds the mode lost restores for itself; the outer frame, whose own
// test found the mode held, restores nothing.
TEST(Recovery, NestedFrameThatFindsTheLossRestoresItself) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.ScriptCooperativeResults({1}, 2);
    fake.DeliverAtPump(1, FakeEvent::Paint());
    fake.DeliverAtPump(4, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), kWait, {"event.Paint"}, kWait, kWait, Restore(),
                                Drawing(OnBackdrop("backdrop#2")), Drawing(OnBackdrop("backdrop#2")), kPump,
                                ClickEnd()}));
}

struct RecoveryFailure {
    const char* name;
    std::vector<std::int32_t> cooperative_results;
    const char* operation;
    int call;
    Calls before;  // after start-up, up to and including the failing call
    bool restore_marked;
};

void PrintTo(const RecoveryFailure& c, std::ostream* out) { *out << c.name; }

class RecoveryFails : public testing::TestWithParam<RecoveryFailure> {};

// A failing call in the recovery step ends the program with a report from inside the frame and
// nothing is drawn; once the restore has begun, bRestore is already false.
TEST_P(RecoveryFails, EndsTheProgramFromInsideTheFrame) {
    const RecoveryFailure& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.ScriptCooperativeResults(c.cooperative_results);
    fake.FailAt(c.operation, c.call, DDERR_SURFACELOST, "the surfaces cannot be restored");
    fake.DeliverAtPump(20, FakeEvent::Click());

    const int status = fake.Run(form);

    EXPECT_NE(status, 0);
    EXPECT_EQ(fake.Log(), Join({StartUp(), c.before, Reported(DDERR_SURFACELOST, "the surfaces cannot be restored",
                                                              status)}));
    EXPECT_EQ(form.bRestore, c.restore_marked);
    EXPECT_EQ(form.intFrameCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, RecoveryFails,
    testing::Values(
        RecoveryFailure{"FirstTest", {}, "dd.TestCooperativeLevel", 1, {"dd.TestCooperativeLevel()"}, false},
        RecoveryFailure{"TestDuringTheWait", {1}, "dd.TestCooperativeLevel", 2,
                        Join({kWait, {"dd.TestCooperativeLevel()"}}), true},
        RecoveryFailure{"RestoreAllSurfaces", {1}, "dd.RestoreAllSurfaces", 1,
                        Join({kWait, kWait, {"dd.RestoreAllSurfaces()"}}), false},
        RecoveryFailure{"ReloadOfTheBackdrop", {1}, "dd.CreateSurfaceFromFile", 2, Join({kWait, kWait, Restore()}),
                        false}),
    [](const testing::TestParamInfo<RecoveryFailure>& info) { return std::string(info.param.name); });

// The old backdrop is let go before the new one is loaded, so a reload that fails leaves none.
TEST(Recovery, FailedReloadLeavesNoBackdrop) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.ScriptCooperativeResults({1});
    fake.FailAt("dd.CreateSurfaceFromFile", 2, DDERR_FILENOTFOUND, "the file does not exist");

    EXPECT_NE(fake.Run(form), 0);

    EXPECT_EQ(form.ddsBackdrop, nullptr);
}

}  // namespace
