// The five lines and the frame-rate counter of real frames on the scripted layer: the values shown,
// when a window ends, which reading starts the next one, and the wraps of tick and count.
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
const Calls kTick = {"dx.TickCount()"};

Picture Showing(const std::string& rate) {
    Picture picture;
    picture.rate = rate;
    return picture;
}

TEST(FrameText, ShowsTheSettingsWithTheirSigns) {
    FakePlatform fake;
    Form1 form(fake, fake);
    form.intRed = -99;
    form.intGreen = 99;
    form.intBlue = -1;
    fake.DeliverAtPump(2, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    Picture picture;
    picture.red = -99;
    picture.green = 99;
    picture.blue = -1;
    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(picture), kPump, ClickEnd()}));
}

// The first frame at 1000 ms renews with its own count of 1, which the second frame shows; the
// second reading of the renewing frame starts the next window, which ends 1000 ms after it.
TEST(FrameRate, RenewsOnceASecondFromTheSecondReading) {
    FakePlatform fake;
    Form1 form(fake, fake);
    fake.ScriptTicks({1000, 1005, 2004, 2005, 2010});
    fake.SetClock(2010);
    fake.DeliverAtPump(8, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), kTick, kPump, Frame(Showing("Frame rate: 1 per second")), kPump,
                                Frame(Showing("Frame rate: 1 per second")), kTick, kPump,
                                Frame(Showing("Frame rate: 2 per second")), kPump, ClickEnd()}));
    EXPECT_EQ(form.lngLastTick, 2010);
    EXPECT_EQ(form.intFrameCount, 1);
}

struct WindowCase {
    const char* name;
    std::int16_t frame_count;
    std::int32_t last_tick;
    std::vector<std::int32_t> ticks;  // the readings of the first frame; the clock stays at the first
    const char* second_frame_shows;
    std::int16_t count_after_two_frames;
    std::int32_t last_tick_after;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class FrameRateWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(FrameRateWindow, EndsWhenTheTickReachesTheEnd) {
    const WindowCase& c = GetParam();
    FakePlatform fake;
    Form1 form(fake, fake);
    form.intFrameCount = c.frame_count;
    form.lngLastTick = c.last_tick;
    fake.ScriptTicks(c.ticks);
    fake.SetClock(c.ticks.front());
    fake.DeliverAtPump(4, FakeEvent::Click());

    EXPECT_EQ(fake.Run(form), 0);

    const bool renews = c.ticks.size() == 2;
    EXPECT_EQ(fake.Log(), Join({StartUp(), Frame(), renews ? kTick : Calls{}, kPump,
                                Frame(Showing(c.second_frame_shows)), kPump, ClickEnd()}));
    EXPECT_EQ(form.intFrameCount, c.count_after_two_frames);
    EXPECT_EQ(form.lngLastTick, c.last_tick_after);
}

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr const char* kChecking = "Frame Rate: Still Checking";

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRateWindow,
    testing::Values(WindowCase{"JustBeforeTheEnd", 0, 0, {999}, kChecking, 2, 0},
                    WindowCase{"AtTheEnd", 4, 500, {1500, 1501}, "Frame rate: 5 per second", 1, 1501},
                    // The end wraps past the largest tick, so the first non-negative reading ends it.
                    WindowCase{"EndWrapsPastLargestTick", 5, kMax32 - 10, {0, 3}, "Frame rate: 6 per second", 1, 3},
                    // A negative reading stays below a positive end.
                    WindowCase{"NegativeTick", 7, 5, {-100}, kChecking, 9, 5},
                    WindowCase{"CountWrapsNegative", 32767, 0, {1000, 1001}, "Frame rate: -32768 per second", 1,
                               1001}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
