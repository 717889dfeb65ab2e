// The built program on a Wayland compositor, as the Wayland suites look at it: its lines read off
// pictures of the output (which shows the 640 x 480 frame one to one there), the ramp it must set
// from the identity ramp, and how it ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture.h"
#include "process.h"
#include "program_on_xorg.h"

inline constexpr const char* kGammaLine = "Gamma Correction possible";
inline constexpr const char* kNoGammaLine = "Gamma Correction not possible - No Hardware";

std::string ChannelLine(int channel, int value);

// The identity ramp of this size (entry i = i * 65535 / (size - 1), rounded), which the compositor
// keeps where no client sets one, and the ramp the program must set from it for these settings,
// one channel after another.
std::vector<std::uint16_t> IdentityChannel(std::size_t size);
std::vector<std::uint16_t> ProgramChannel(std::size_t size, int setting);

// How far a picture of a wider output is from the frame letterboxed on it: the frame scaled to the
// output's height and centred, black bars on either side. The largest difference of a channel on
// the bars, or 255 where a sample of the backdrop below the text is far from the scaled frame's.
int LetterboxOff(const RgbImage& screen);

// The program on a compositor: started with the compositor's environment, looked at through the
// pictures a fixture takes of the output.
class ProgramOnWayland {
public:
    ProgramOnWayland(std::function<RgbImage()> screenshot, const std::vector<std::string>& environment,
                     const std::string& x_display = "");
    ~ProgramOnWayland();

    ChildProcess& Process() { return *program_; }
    RgbImage Screen();
    const RgbImage& LastScreen() const { return last_screen_; }

    // Waits until line 4 shows in either colour and reads it: the text and the colour drawn.
    ::testing::AssertionResult StatusLineIs(const std::string& text, Rgb ink);
    // Waits until line (0 to 2) reads this channel value.
    ::testing::AssertionResult ChannelLineShows(int line, int value);
    // Waits until line 5 shows a rate, then for the count of a whole second after that, and gives it.
    ::testing::AssertionResult RateShown(Rgb ink, int& rate);
    // The program ends (bounded) with this exit status, not a signal.
    ::testing::AssertionResult EndsWith(int status);

private:
    std::function<RgbImage()> screenshot_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
    RgbImage last_screen_;
};
