// Start-up on the scripted layer: every step in order up to the first frame, where the backdrop comes
// from and how large it is, a failure at each step, and Paint before start-up is complete.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/form1.h"
#include "tests/fake/expected_calls.h"

namespace {

using namespace expected;

// The whole log is compared as one sequence, so an extra, missing or swapped call anywhere between
// the first step and the end of the run fails the test.
TEST(StartUp, RunsEveryStepInOrderThenDrawsTheFirstFrame) {
    FakePlatform fake;
    Form1 form(fake, fake);
    // The click at the second pump is what ends the run, so exactly one frame is drawn before it.
    fake.DeliverAtPump(2, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), {"ws.Pump()"}, ClickEnd()}));
    // A run ended by a click leaves both flags set, while a start-up that fails leaves both clear,
    // as StartUpFailure checks.
    EXPECT_TRUE(form.bInit);
    EXPECT_TRUE(form.bRunning);
    EXPECT_EQ(form.strFrameRate, "Frame Rate: Still Checking");
}

// The backdrop takes the back buffer's size, whatever it reports, and comes from the program's
// directory; the copy covers exactly that size.
TEST(StartUp, BackdropFollowsTheBackBufferAndTheProgramDirectory) {
    // The directory with spaces in it shows that the path reaches the load whole, and the sizes
    // other than 640 x 480 would fail if either the load or the copy used a fixed size.
    const struct {
        const char* directory;
        int width;
        int height;
    } cases[] = {
        {"/opt/varnok", 640, 480},
        {"/home/ann/My Programs/varnok", 800, 600},
        {"/v", 320, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        FakePlatform fake;
        Form1 form(fake, fake);
        fake.SetProgramDirectory(c.directory);
        fake.SetBackBufferSize(c.width, c.height);
        fake.DeliverAtPump(2, FakeEvent::Click());

        EXPECT_EQ(fake.Run(form), 0);

        // The same size goes into the expected start-up and the expected frame: with 800 x 600
        // reported, the backdrop must be both loaded and copied at 800 x 600.
        Picture picture;
        picture.width = c.width;
        picture.height = c.height;
        EXPECT_EQ(fake.Log(), Join({StartUp(c.directory, c.width, c.height), Frame(picture), {"ws.Pump()"},
                                    ClickEnd()}));
    }
}

struct StepFailure {
    // The call's name as the log has it before the opening bracket, so "ws.Show" stands for the
    // entry "ws.Show()".
    const char* operation;
    // The code and the text are handed to the fake as the failure and expected again, unchanged,
    // in the report.
    std::int32_t code;
    const char* text;
};

void PrintTo(const StepFailure& c, std::ostream* out) { *out << c.operation; }

class StartUpFailure : public testing::TestWithParam<StepFailure> {};

// Start-up stops at the failing call and reports it; the display is not given back.
TEST_P(StartUpFailure, EndsAtTheFailingStepWithAReport) {
    const StepFailure& step = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.FailAt(step.operation, 1, step.code, step.text);
    // Should start-up carry on past the failure, this click still ends the run, and the test fails
    // on its log instead of looping.
    fake.DeliverAtPump(2, FakeEvent::Click());

    // The exact status is left open beyond being nonzero, but the report in the log must carry the
    // same value that Run returned.
    const int status = fake.Run(form);

    EXPECT_NE(status, 0);
    // The successful start-up cut off at the failing call: that call is itself logged, and only
    // the report may follow it.
    const Calls done = UpTo(StartUp(), step.operation);
    // Searching back from position 0 makes this a prefix test. The added bracket keeps similar
    // names apart: "dd.CreateSurface(" does not match an entry that begins
    // "dd.CreateSurfaceFromFile(".
    ASSERT_EQ(done.back().rfind(std::string(step.operation) + "(", 0), 0u) << "not a start-up step";
    EXPECT_EQ(fake.Log(), Join({done, Reported(step.code, step.text, status)}));
    EXPECT_FALSE(form.bInit);
    EXPECT_FALSE(form.bRunning);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, StartUpFailure,
    testing::Values(StepFailure{"platform.CreateDirectX7", DDERR_OUTOFMEMORY, "no memory for the root object"},
                    StepFailure{"dx.DirectDrawCreate", DDERR_GENERIC, "no display device"},
                    StepFailure{"ws.Show", DDERR_GENERIC, "could not show the window"},
                    StepFailure{"ws.NativeHandle", DDERR_GENERIC, "the window has no handle"},
                    StepFailure{"dd.SetCooperativeLevel", DDERR_ACCESSDENIED, "another program holds the screen"},
                    StepFailure{"dd.SetDisplayMode", DDERR_UNSUPPORTEDMODE, "the screen offers no 640x480x24"},
                    StepFailure{"dd.CreateSurface", DDERR_OUTOFMEMORY, "no memory for the flip chain"},
                    StepFailure{"primary.GetAttachedSurface", DDERR_INVALIDPARAMS, "no back buffer"},
                    StepFailure{"back.GetSurfaceDesc", DDERR_INVALIDPARAMS, "no description"},
                    StepFailure{"dd.CreateSurfaceFromFile", DDERR_FILENOTFOUND,
                                "could not load the backdrop /opt/varnok/BackDrop.bmp: the file does not exist"},
                    StepFailure{"dd.GetCaps", DDERR_GENERIC, "the device does not say what it can do"},
                    StepFailure{"platform.CreateStdFont", DDERR_OUTOFMEMORY, "no memory for the font"},
                    StepFailure{"font.SetSize", DDERR_INVALIDPARAMS, "bad size"},
                    StepFailure{"font.SetName", DDERR_GENERIC, "no font at all"},
                    StepFailure{"back.SetFont", DDERR_GENERIC, "the font cannot be used"},
                    StepFailure{"back.SetFontTransparency", DDERR_UNSUPPORTED, "no transparent text"}),
    [](const testing::TestParamInfo<StepFailure>& info) {
        // googletest takes only letters, digits and underscores in a parameter's name, so
        // "dd.GetCaps" becomes "dd_GetCaps". The names must also be unique, so an operation can be
        // listed only once.
        std::string name = info.param.operation;
        for (char& c : name)
            if (c == '.') c = '_';
        return name;
    });

TEST(PaintBeforeStartUpIsComplete, DrawsNothingOnAFreshWindow) {
    FakePlatform fake;
    Form1 form(fake, fake);
    // Raised by hand so that the check after Paint can tell an early return, which leaves the flag
    // alone, from a Paint that used it up.
    form.bRestore = true;

    form.Paint();

    EXPECT_TRUE(fake.Log().empty());
    EXPECT_TRUE(form.bRestore);
    EXPECT_EQ(form.intFrameCount, 0);
}

// A window system may send a repaint from inside showing the window or any later step; until the
// last step of start-up is done such a Paint draws nothing and start-up goes on.
TEST(PaintBeforeStartUpIsComplete, DeliveredInsideStartUpStepsDrawsNothing) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.DeliverDuring("ws.Show", 1, FakeEvent::Paint());
    fake.DeliverDuring("dd.CreateSurfaceFromFile", 1, FakeEvent::Paint());
    fake.DeliverDuring("back.SetFontTransparency", 1, FakeEvent::Paint());
    fake.DeliverAtPump(2, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    // The expected log is the plain start-up with "event.Paint" put in right after each of the
    // three calls that deliver one. The load is matched by its prefix because its entry goes on
    // with arguments.
    Calls start_up;
    for (const std::string& entry : StartUp()) {
        start_up.push_back(entry);
        if (entry == "ws.Show()" || entry.rfind("dd.CreateSurfaceFromFile(", 0) == 0 ||
            entry == "back.SetFontTransparency(true)")
            start_up.push_back("event.Paint");
    }
    EXPECT_EQ(fake.Log(), Join({start_up, Frame(), {"ws.Pump()"}, ClickEnd()}));
    // Only the frame after start-up is counted; the three early paints must not add to it.
    EXPECT_EQ(form.intFrameCount, 1);
}

}  // namespace
