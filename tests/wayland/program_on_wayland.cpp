// Reading the program's lines on a Wayland compositor, and the ramps it must set there.
#include "program_on_wayland.h"

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "desktop_state.h"

namespace {

// Judges the program by pictures and by its process alone. Each reading method polls within a
// bound, takes a fresh screenshot, matches one line of text against candidate strings, and stops
// early once the process has ended. Every screenshot passes through one cached picture, which the
// destructor saves if the test failed. The free functions work out what should be seen: the
// channel lines, the ramps and the letterboxed frame.
const Rgb kBlack{0, 0, 0};

}  // namespace

std::string ChannelLine(int channel, int value) {
    static const char* const kLines[3] = {"Insert/Delete = Alter red channel (Red = ",
                                          "Home/End = Alter green channel (Green = ",
                                          "PageUp/PageDown = Alter blue channel (Blue = "};
    return kLines[channel] + std::to_string(value) + ")";
}

// Needs a size of at least 2, as size - 1 is the divisor. Adding half the divisor first rounds to
// nearest: at 256 entries, entry 1 is (65535 + 127) / 255 = 257.
std::vector<std::uint16_t> IdentityChannel(std::size_t size) {
    std::vector<std::uint16_t> channel(size);
    for (std::size_t i = 0; i < size; ++i)
        channel[i] = static_cast<std::uint16_t>((i * 65535 + (size - 1) / 2) / (size - 1));
    return channel;
}

// The setting goes in as red and the red channel is read back. All three channels start from the
// same identity, so callers use the result for green and blue too.
std::vector<std::uint16_t> ProgramChannel(std::size_t size, int setting) {
    CrtcRamp identity;
    for (std::uint16_t entry : IdentityChannel(size)) identity.red.push_back(entry);
    identity.green = identity.blue = identity.red;
    const CrtcRamp set = ProgramRamp(identity, setting, 0, 0);
    return std::vector<std::uint16_t>(set.red.begin(), set.red.end());
}

int LetterboxOff(const RgbImage& screen) {
    const int height = screen.Height();
    const int width = height * kWidth / kHeight;
    const int left = (screen.Width() - width) / 2;
    // Bars of 8 pixels or less leave no room for the samples 5 pixels from the frame's edges. An
    // empty picture ends here too.
    if (height == 0 || left <= 8) return 255;
    int off = 0;
    for (int y = 0; y < height; y += 9)
        for (int x : {0, left / 2, left - 5, left + width + 5, screen.Width() - left / 2, screen.Width() - 1})
            off = std::max(off, Distance(screen.At(x, y), Rgb{0, 0, 0}));
    for (int y = 150; y < 470; y += 40)
        for (int x = 20; x < 620; x += 60) {
            // Frame coordinates scaled to the output: at 1280 x 720, (20, 150) is looked up at
            // (190, 225). One sample too far off settles the result at 255, however black the bars
            // are.
            const Rgb seen = screen.At(left + x * width / kWidth, y * height / kHeight);
            if (Distance(seen, Backdrop().At(x, y)) > 48) off = 255;
        }
    return off;
}

// The output folder is declared before the process, so its path exists when the program starts and
// it outlives the program at destruction.
ProgramOnWayland::ProgramOnWayland(std::function<RgbImage()> screenshot, const std::vector<std::string>& environment,
                                   const std::string& x_display)
    : screenshot_(std::move(screenshot)),
      program_(std::make_unique<ChildProcess>(VARNOK_BIN, "/", x_display, output_.Path(), environment)) {}

ProgramOnWayland::~ProgramOnWayland() {
    if (::testing::Test::HasFailure()) {
        std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        if (!last_screen_.Empty()) {
            SaveBmp(last_screen_, "varnok-wayland-last-screen.bmp");
            std::cout << "The last screen seen is in varnok-wayland-last-screen.bmp\n";
        }
    }
}

RgbImage ProgramOnWayland::Screen() { return last_screen_ = screenshot_(); }

::testing::AssertionResult ProgramOnWayland::StatusLineIs(const std::string& text, Rgb ink) {
    LineMatch read;
    Rgb seen = kBlack;
    WaitUntil(kLimit, [&] {
        // True only ends the wait here; the check after it tells an ended program from a line that
        // was read.
        if (!program_->Running()) return true;
        const RgbImage screen = Screen();
        if (screen.Width() != kWidth || screen.Height() != kHeight) return false;
        const int height = kLineY[4] - kLineY[3];
        const int red = InkPixels(screen, Backdrop(), kRedInk, 0, kLineY[3], kTextRight, height);
        const int green = InkPixels(screen, Backdrop(), kGreenInk, 0, kLineY[3], kTextRight, height);
        if (std::max(red, green) < kInkSeen) return false;
        // The colour with more pixels is taken as the one drawn, and the text is then read in it.
        seen = red >= green ? kRedInk : kGreenInk;
        // Either text ends the wait, so a wrong status line fails at once instead of at the limit.
        read = RecogniseLine(LineFont(), screen, Backdrop(), seen, kTextX, kLineY[3], {kNoGammaLine, kGammaLine});
        return read.score >= kReadScore;
    });
    if (!program_->Running()) return ::testing::AssertionFailure() << "the program ended: " << program_->Stderr();
    if (read.text != text || read.score < kReadScore)
        return ::testing::AssertionFailure() << "line 4 " << DescribeMatch(read);
    if (Describe(seen) != Describe(ink))
        return ::testing::AssertionFailure() << "line 4 is drawn in " << Describe(seen) << ", not " << Describe(ink);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramOnWayland::ChannelLineShows(int line, int value) {
    LineMatch read;
    std::vector<std::string> candidates{ChannelLine(line, value)};
    // Neighbouring values compete with the wanted one, so a line showing 1 is read as 1 rather
    // than as a poor 2. The wanted line stays first, where the wait looks for it.
    for (int other = -5; other <= 5; ++other)
        if (other != value) candidates.push_back(ChannelLine(line, other));
    const bool shown = WaitUntil(kLimit, [&] {
        if (!program_->Running()) return true;
        read = RecogniseLine(LineFont(), Screen(), Backdrop(), kBlack, kTextX, kLineY[line], candidates);
        return read.text == candidates.front() && read.score >= kReadScore;
    });
    if (!program_->Running()) return ::testing::AssertionFailure() << "the program ended: " << program_->Stderr();
    if (!shown) return ::testing::AssertionFailure() << "line " << line + 1 << " " << DescribeMatch(read);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramOnWayland::RateShown(Rgb ink, int& rate) {
    LineMatch read;
    const auto shown = [&] {
        if (!program_->Running()) return true;
        read = RecogniseLine(LineFont(), Screen(), Backdrop(), ink, kTextX, kLineY[4], RateCandidates());
        return read.score >= kReadScore && RateOf(read.text) >= 0;
    };
    // The first count shown may cover the start, or a change of pace, and so may the next, which
    // counts a second begun before it: the one after that is the steady pace.
    if (WaitUntil(3 * kLimit, shown, std::chrono::milliseconds(100)) && program_->Running()) {
        // Two one-second counts and a little over, so the next reading is of the steady pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        WaitUntil(kLimit, shown, std::chrono::milliseconds(100));
    }
    if (!program_->Running()) return ::testing::AssertionFailure() << "the program ended: " << program_->Stderr();
    rate = RateOf(read.text);
    if (rate < 0) return ::testing::AssertionFailure() << "line 5 shows no rate: " << DescribeMatch(read);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramOnWayland::EndsWith(int status) {
    const auto ended = program_->WaitForExit(kLimit);
    if (!ended) return ::testing::AssertionFailure() << "the program still runs after " << kLimit.count() << " s";
    // The exit status means something only after a normal exit: a death by SIGTERM would otherwise
    // read as status 0.
    if (!WIFEXITED(*ended) || WEXITSTATUS(*ended) != status)
        return ::testing::AssertionFailure() << "the program ended with " << DescribeWaitStatus(*ended)
                                             << ", not exit status " << status << "; its stderr: " << program_->Stderr();
    return ::testing::AssertionSuccess();
}
