// Errors after start-up on the scripted layer: a failing call in a frame, in a nested frame and in
// the orderly end ends the program with a report and stops right there; a failed copy does not.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/form1.h"
#include "tests/fake/expected_calls.h"

namespace {

using namespace expected;

const Calls kPump = {"ws.Pump()"};
const Calls kWait = {"dd.TestCooperativeLevel()", "ws.Pump()"};

struct FrameFailure {
    const char* name;
    const char* operation;
    int call;
    // The state the failing frame leaves: the count moves only after the flip, the text and the
    // window only after the second tick reading.
    std::int16_t frame_count;
    const char* frame_rate;
};

void PrintTo(const FrameFailure& c, std::ostream* out) { *out << c.name; }

class FrameFails : public testing::TestWithParam<FrameFailure> {};

TEST_P(FrameFails, EndsTheProgramAtTheFailingCall) {
    const FrameFailure& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    // The first frame ends the frame-rate window, so both tick readings happen.
    fake.SetClock(1000);
    fake.FailAt(c.operation, c.call, DDERR_SURFACELOST, "the surface is gone");
    fake.DeliverAtPump(2, FakeEvent::Click());

    const int status = fake.Run(form);

    EXPECT_NE(status, 0);
    const Calls frame = Join({Frame(), {"dx.TickCount()"}});
    EXPECT_EQ(fake.Log(), Join({StartUp(), UpTo(frame, c.operation, c.call),
                                Reported(DDERR_SURFACELOST, "the surface is gone", status)}));
    EXPECT_EQ(form.intFrameCount, c.frame_count);
    EXPECT_EQ(form.strFrameRate, c.frame_rate);
    EXPECT_EQ(form.lngLastTick, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, FrameFails,
    testing::Values(FrameFailure{"BlackText", "back.SetForeColor", 1, 0, "Frame Rate: Still Checking"},
                    FrameFailure{"FirstLine", "back.DrawText", 1, 0, "Frame Rate: Still Checking"},
                    FrameFailure{"ThirdLine", "back.DrawText", 3, 0, "Frame Rate: Still Checking"},
                    FrameFailure{"RedText", "back.SetForeColor", 2, 0, "Frame Rate: Still Checking"},
                    FrameFailure{"FifthLine", "back.DrawText", 5, 0, "Frame Rate: Still Checking"},
                    FrameFailure{"Flip", "primary.Flip", 1, 0, "Frame Rate: Still Checking"},
                    FrameFailure{"FirstTick", "dx.TickCount", 1, 1, "Frame Rate: Still Checking"},
                    FrameFailure{"SecondTick", "dx.TickCount", 2, 1, "Frame rate: 1 per second"}),
    [](const testing::TestParamInfo<FrameFailure>& info) { return std::string(info.param.name); });

// A copy that fails shows only in its result, which the frame does not look at.
TEST(FrameErrors, FailedCopyIsIgnoredAndTheFrameGoesOn) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.FailAt("back.BltFast", 1, DDERR_SURFACELOST, "the backdrop is gone");
    fake.DeliverAtPump(2, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), kPump, ClickEnd()}));
    EXPECT_TRUE(fake.ReportedErrors().empty());
}

// A nested frame that fails takes the frame around it and the main loop with it.
TEST(FrameErrors, FailureInANestedFrameEndsTheOuterFrameToo) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.DeliverAtPump(1, FakeEvent::Paint());
    fake.FailAt("primary.Flip", 1, DDERR_SURFACELOST, "the screen is gone");
    fake.DeliverAtPump(10, FakeEvent::Click());

    const int status = fake.Run(form);

    EXPECT_NE(status, 0);
    EXPECT_EQ(fake.Log(), Join({StartUp(), kWait, {"event.Paint"}, UpTo(Frame(), "primary.Flip"),
                                Reported(DDERR_SURFACELOST, "the screen is gone", status)}));
}

struct EndFailure {
    const char* name;
    const char* operation;
    int call;
};

void PrintTo(const EndFailure& c, std::ostream* out) { *out << c.name; }

class EndItFails : public testing::TestWithParam<EndFailure> {};

// A failing release step ends the program through the report; the steps after it are not done.
TEST_P(EndItFails, ReportsInsteadOfTheOrderlyEnd) {
    const EndFailure& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.FailAt(c.operation, c.call, DDERR_GENERIC, "the desktop mode cannot be restored");
    fake.DeliverAtPump(2, FakeEvent::Click());

    const int status = fake.Run(form);

    EXPECT_NE(status, 0);
    Calls release = ClickEnd();
    release.pop_back();
    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), kPump, UpTo(release, c.operation),
                                Reported(DDERR_GENERIC, "the desktop mode cannot be restored", status)}));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, EndItFails,
                         testing::Values(EndFailure{"RestoreDisplayMode", "dd.RestoreDisplayMode", 1},
                                         EndFailure{"NativeHandle", "ws.NativeHandle", 2},
                                         EndFailure{"NormalLevel", "dd.SetCooperativeLevel", 2}),
                         [](const testing::TestParamInfo<EndFailure>& info) { return std::string(info.param.name); });

// Memory that runs out in the layer under any handler is reported as an error of its own, saying
// what the program was doing, and ends the program there like any other failure.
struct OutOfMemory {
    const char* name;
    const char* operation;
    int call;
    const char* doing;
};

void PrintTo(const OutOfMemory& c, std::ostream* out) { *out << c.name; }

class RunsOutOfMemory : public testing::TestWithParam<OutOfMemory> {};

TEST_P(RunsOutOfMemory, IsReportedAndEndsTheProgram) {
    const OutOfMemory& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.RunOutOfMemoryAt(c.operation, c.call);
    fake.DeliverAtPump(1, FakeEvent::Paint());
    fake.DeliverAtPump(2, FakeEvent::KeyDown(VK_INSERT));
    fake.DeliverAtPump(3, FakeEvent::Click());

    const int status = fake.Run(form);

    EXPECT_EQ(status, 1);
    // Everything after the call that ran out: the report and the end, nothing more.
    std::size_t at = fake.Log().size();
    int seen = 0;
    for (std::size_t i = 0; i < fake.Log().size(); ++i)
        if (fake.Log()[i].rfind(std::string(c.operation) + "(", 0) == 0 && ++seen == c.call) at = i;
    ASSERT_LT(at, fake.Log().size()) << "no call " << c.call << " of " << c.operation;
    EXPECT_EQ(fake.LogFrom(at + 1),
              Reported(DDERR_OUTOFMEMORY, std::string("there was not enough memory while ") + c.doing, 1));
}

INSTANTIATE_TEST_SUITE_P(
    EveryHandler, RunsOutOfMemory,
    testing::Values(OutOfMemory{"LoadingTheBackdrop", "dd.CreateSurfaceFromFile", 1, "starting"},
                    // The first pump comes at the head of the first frame and runs the repaint.
                    OutOfMemory{"RepaintInTheFirstFrame", "back.DrawText", 1, "drawing a frame"},
                    OutOfMemory{"MainLoopFrame", "back.DrawText", 6, "showing frames"},
                    OutOfMemory{"OrderlyEnd", "dd.RestoreDisplayMode", 1, "giving the display back"}),
    [](const testing::TestParamInfo<OutOfMemory>& info) { return std::string(info.param.name); });

}  // namespace
