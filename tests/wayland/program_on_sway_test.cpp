// The program on sway 1.7 headless, a compositor whose outputs have no gamma: a full-screen
// toplevel of its own (titled, with the menu entry's app id) even where Xwayland is there too,
// line 4 red, the keys stepping the lines, the frames at the compositor's pace (or unpaced on
// request), the frame letterboxed on a wider output, one instance a compositor, and the
// compositor's end reported.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop_state.h"
#include "program_on_wayland.h"
#include "sway_headless.h"

namespace {

// sway's view of its windows, through its IPC socket in the runtime folder.
std::string SwayTree(const SwayHeadless& sway) {
    std::string socket;
    for (const auto& entry : std::filesystem::directory_iterator(sway.RuntimeDir()))
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) socket = entry.path();
    if (socket.empty()) return "";
    const std::string command = "swaymsg -r -s '" + socket + "' -t get_tree 2>&1";
    std::string tree;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) tree.append(buffer, n);
        pclose(pipe);
    }
    return tree;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

enum class End { Click, Term };

struct SwayCase {
    const char* name;
    // With Xwayland up and DISPLAY set too.
    bool both_displays;
    bool vsync_off;
    End end;
};

class ProgramOnSway : public ::testing::TestWithParam<SwayCase> {};

}  // namespace

TEST_P(ProgramOnSway, ShowsItsOwnWindowWithoutGammaAtTheCompositorsPace) {
    const SwayCase& test = GetParam();
    SwayOptions options;
    options.xwayland = test.both_displays;
    SwayHeadless sway(options);
    std::vector<std::string> environment = sway.WaylandEnvironment();
    if (test.vsync_off) environment.push_back("VARNOK_VSYNC=0");
    ProgramOnWayland program([&] { return sway.Screenshot(); }, environment, test.both_displays ? sway.XDisplay() : "");
    ASSERT_TRUE(program.StatusLineIs(kNoGammaLine, kRedInk));

    // A Wayland window of its own, not an X one through Xwayland.
    const std::string tree = SwayTree(sway);
    EXPECT_TRUE(Has(tree, "\"app_id\": \"varnok\"") && Has(tree, "\"name\": \"Varnok\"") &&
                Has(tree, "\"shell\": \"xdg_shell\"") && Has(tree, "\"fullscreen_mode\": 1"))
        << tree;

    for (const char* key : {"Insert", "End", "Prior"}) sway.Key(key);
    EXPECT_TRUE(program.ChannelLineShows(0, 1));
    EXPECT_TRUE(program.ChannelLineShows(1, -1));
    EXPECT_TRUE(program.ChannelLineShows(2, 1));

    // Headless sway asks for a frame every 1000 / 75 ms, rounded down: about 76.8 a second.
    int rate = 0;
    ASSERT_TRUE(program.RateShown(kRedInk, rate));
    if (test.vsync_off)
        EXPECT_GT(rate, 150) << "unpaced frames come no faster than the compositor's";
    else
        EXPECT_TRUE(rate >= 65 && rate <= 85) << "line 5 shows " << rate << " a second at 75 Hz";

    if (test.end == End::Click)
        sway.Click(kWidth / 2, kHeight / 2);
    else
        program.Process().Signal(SIGTERM);
    EXPECT_TRUE(program.EndsWith(0));
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgramOnSway,
                         ::testing::Values(SwayCase{"WaylandAloneEndedByAClick", false, false, End::Click},
                                           SwayCase{"BesideXwaylandEndedBySigterm", true, false, End::Term},
                                           SwayCase{"UnpacedOnRequest", false, true, End::Click}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramOnWideSway, FillsTheOutputWithItsAspectKept) {
    SwayOptions options;
    options.width = 1280;
    options.height = 720;
    SwayHeadless sway(options);
    ProgramOnWayland program([&] { return sway.Screenshot(); }, sway.WaylandEnvironment());
    // 640 x 480 scaled by 1.5 to 960 x 720, centred: black bars 160 wide on either side.
    int off = 255;
    const bool shown = WaitUntil(kLimit, [&] {
        const RgbImage screen = program.Screen();
        off = screen.Width() == 1280 ? LetterboxOff(screen) : 255;
        return off <= 8;
    });
    EXPECT_TRUE(shown) << "the output does not show the frame letterboxed (" << off << " off)";
    program.Process().Signal(SIGTERM);
    EXPECT_TRUE(program.EndsWith(0));
}

TEST(ProgramOnSwayAlone, ASecondProgramIsRefusedAndTheFirstGoesOn) {
    SwayHeadless sway;
    ProgramOnWayland first([&] { return sway.Screenshot(); }, sway.WaylandEnvironment());
    ASSERT_TRUE(first.StatusLineIs(kNoGammaLine, kRedInk));
    ProgramOnWayland second([&] { return sway.Screenshot(); }, sway.WaylandEnvironment());
    EXPECT_TRUE(second.EndsWith(1));
    EXPECT_TRUE(Has(second.Process().Stderr(), "(0x88760245)")) << second.Process().Stderr();
    sway.Key("Insert");
    EXPECT_TRUE(first.ChannelLineShows(0, 1));
    sway.Click(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(first.EndsWith(0));
}

TEST(ProgramOnSwayAlone, TheCompositorEndingIsReported) {
    SwayHeadless sway;
    ProgramOnWayland program([&] { return sway.Screenshot(); }, sway.WaylandEnvironment());
    ASSERT_TRUE(program.StatusLineIs(kNoGammaLine, kRedInk));
    ASSERT_EQ(kill(sway.Pid(), SIGTERM), 0);
    EXPECT_TRUE(program.EndsWith(1));
    EXPECT_TRUE(Has(program.Process().Stderr(), "lost the connection to the Wayland compositor"))
        << program.Process().Stderr();
}
