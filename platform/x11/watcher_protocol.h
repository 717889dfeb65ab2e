// What the program and its watcher say to each other over their socket pair, one byte a message
// (a ramp's message and a held one carry a CRTC's id after it). Pure C++: the parser is tested on
// its own.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace watcher_protocol {

// From the watcher: the desktop is recorded.
constexpr unsigned char kReady = 'R';
// From the program: the mode is about to change; a ramp is about to be set on the CRTC that
// follows (its id in the next bytes, as the machine keeps an unsigned long); the desktop has been
// given back; the desktop is to be recorded afresh (answered with kReady); the program has let the
// screen go and given back all it changed, so that nothing said before stands (it says kMode and
// kRamp again when it takes the screen again).
constexpr unsigned char kMode = 'M';
constexpr unsigned char kRamp = 'C';
constexpr unsigned char kGivenBack = 'G';
constexpr unsigned char kRecord = 'D';
constexpr unsigned char kLetGo = 'L';
// From the program: its mode is on the CRTC that follows (0: on none), so that only that CRTC and
// the screen's size the change made go back.
constexpr unsigned char kHeld = 'H';

// What the program has said so far, and still stands.
struct Said {
    bool mode = false;
    std::vector<unsigned long> crtcs;
    // The CRTC the mode is on, once said since the program last let go; and how many times it
    // was said, so that each new take is seen.
    std::optional<unsigned long> held;
    int takes = 0;
    bool given_back = false;
    // Records asked for and not yet made.
    int records = 0;
};

// Takes whole messages from the front of the bytes received into said; a message cut short stays
// in bytes for the rest to follow. Unknown bytes are passed over.
void Parse(std::vector<unsigned char>& bytes, Said& said);

// The message that a ramp is about to be set on the CRTC.
std::vector<unsigned char> RampMessage(unsigned long crtc);
// The message that the program's mode is on the CRTC.
std::vector<unsigned char> HeldMessage(unsigned long crtc);

}  // namespace watcher_protocol
