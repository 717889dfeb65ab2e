// The sway fixture on its own: sway starts at the output's mode, a picture of the output has that
// size, and a key and a click reach a Wayland client of ours that holds the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop_state.h"
#include "process.h"
#include "sway_headless.h"

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kLimit{10};
constexpr Rgb kClientColour{255, 0, 255};

bool Shows(const RgbImage& picture, Rgb colour) {
    for (int y = 0; y < picture.Height(); y += 16)
        for (int x = 0; x < picture.Width(); x += 16)
            if (Distance(picture.At(x, y), colour) > 2) return false;
    return !picture.Empty();
}

}  // namespace

class SwayFixture : public ::testing::TestWithParam<SwayOptions> {};

TEST_P(SwayFixture, KeysAndClicksReachAClientAndPicturesHaveTheOutputsSize) {
    const SwayOptions options = GetParam();
    SwayHeadless sway(options);
    RgbImage picture = sway.Screenshot();
    EXPECT_EQ(picture.Width(), options.width);
    EXPECT_EQ(picture.Height(), options.height);

    TempDir output;
    std::vector<std::string> environment = sway.WaylandEnvironment();
    environment.push_back("SDL_VIDEODRIVER=wayland");
    ChildProcess client(SWAY_INPUT_CLIENT, "/", "", output.Path(), environment);
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        picture = sway.Screenshot();
        return Shows(picture, kClientColour) || !client.Running();
    }));
    ASSERT_TRUE(client.Running()) << client.Stderr();
    ASSERT_TRUE(Shows(picture, kClientColour)) << "the client's window never covers the output";
    EXPECT_NE(client.Stdout().find("video driver wayland"), std::string::npos) << client.Stdout();

    // The first key after the start is the one a seat without a keyboard would lose.
    sway.Key("Insert");
    EXPECT_TRUE(WaitUntil(kLimit, [&] { return client.Stdout().find("key Insert\n") != std::string::npos; }))
        << "the client saw: " << client.Stdout() << client.Stderr();
    sway.Key("Page_Down");
    EXPECT_TRUE(WaitUntil(kLimit, [&] { return client.Stdout().find("key PageDown\n") != std::string::npos; }))
        << "the client saw: " << client.Stdout();

    const int x = options.width / 3, y = options.height / 4;
    sway.Click(x, y);
    const std::string click = "click " + std::to_string(x) + " " + std::to_string(y) + "\n";
    EXPECT_TRUE(WaitUntil(kLimit, [&] { return client.Stdout().find(click) != std::string::npos; }))
        << "the client saw: " << client.Stdout();
}

// The program's own mode, and a larger output around it.
INSTANTIATE_TEST_SUITE_P(Outputs, SwayFixture,
                         ::testing::Values(SwayOptions{640, 480, 75, false}, SwayOptions{1024, 768, 60, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });
