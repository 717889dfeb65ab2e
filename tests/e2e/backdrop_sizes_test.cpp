// A backdrop of another size than the back buffer, smaller in both sides or matching it in one side
// only, beside the real program on a private Xorg with the dummy driver: stretched to 640 x 480, it
// fills the whole frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_state.h"
#include "program_on_xorg.h"

namespace {

struct Side {
    const char* name;
    int width, height;
};

void PrintTo(const Side& side, std::ostream* out) { *out << side.name; }

class BackdropOfAnotherSize : public ProgramOnXorg, public ::testing::WithParamInterface<Side> {};

TEST_P(BackdropOfAnotherSize, IsStretchedToFillTheFrame) {
    const int width = GetParam().width, height = GetParam().height;
    // Four quadrants of distinct colours: an unstretched picture moves their borders off the middle,
    // or leaves rows or columns of the frame without them.
    const Rgb top_left{40, 160, 220}, top_right{230, 200, 40}, bottom_left{60, 180, 90}, bottom_right{150, 60, 170};
    RgbImage picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.Set(x, y, y < height / 2 ? (x < width / 2 ? top_left : top_right)
                                             : (x < width / 2 ? bottom_left : bottom_right));
    TempDir install;
    CopyExecutable(VARNOK_BIN, install.File("varnok"));
    SaveBmp(picture, install.File("BackDrop.bmp"));
    Start(install.File("varnok"));
    TitledWindow window;
    ASSERT_TRUE(FullScreenShown(window));

    struct Sample {
        int x, y;
        Rgb colour;
    };
    // The corners and edges of the frame, and both sides of the middle, away from the text.
    const std::vector<Sample> samples{
        {1, 1, top_left},      {638, 1, top_right},      {1, 478, bottom_left},    {638, 478, bottom_right},
        {300, 220, top_left},  {340, 220, top_right},    {300, 260, bottom_left},  {340, 260, bottom_right},
        {1, 230, top_left},    {638, 250, bottom_right}, {320 - 4, 470, bottom_left}, {320 + 4, 470, bottom_right},
        {500, 120, top_right}, {630, 400, bottom_right}, {100, 400, bottom_left},  {460, 236, top_right},
        {200, 150, top_left},  {600, 120, top_right},    {500, 400, bottom_right},
    };
    std::string wrong;
    WaitUntil(kLimit, [&] {
        const RgbImage screen = Screen();
        wrong.clear();
        if (screen.Width() != kWidth || screen.Height() != kHeight) return !program_->Running();
        for (const auto& sample : samples)
            if (Distance(screen.At(sample.x, sample.y), sample.colour) > 12)
                wrong += " (" + std::to_string(sample.x) + ", " + std::to_string(sample.y) + ") is " +
                         Describe(screen.At(sample.x, sample.y)) + " not " + Describe(sample.colour) + ";";
        return wrong.empty() || !program_->Running();
    });
    ASSERT_TRUE(program_->Running()) << Ended();
    EXPECT_TRUE(wrong.empty()) << "the picture does not fill the frame:" << wrong;

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

INSTANTIATE_TEST_SUITE_P(Sizes, BackdropOfAnotherSize,
                         ::testing::Values(Side{"320x200", 320, 200}, Side{"640x400", 640, 400},
                                           Side{"800x480", 800, 480}),
                         [](const ::testing::TestParamInfo<Side>& info) { return std::string(info.param.name); });

}  // namespace
