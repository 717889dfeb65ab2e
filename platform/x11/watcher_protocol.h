// What the program and its watcher say to each other over their socket pair, one byte a message
// (a ramp's message carries its CRTC's id after it). Pure C++: the parser is tested on its own.
#pragma once

#include <cstddef>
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

// What the program has said so far, and still stands.
struct Said {
    bool mode = false;
    std::vector<unsigned long> crtcs;
    bool given_back = false;
    // Records asked for and not yet made.
    int records = 0;
};

// Takes whole messages from the front of the bytes received into said; a message cut short stays
// in bytes for the rest to follow. Unknown bytes are passed over.
void Parse(std::vector<unsigned char>& bytes, Said& said);

// The message that a ramp is about to be set on the CRTC.
std::vector<unsigned char> RampMessage(unsigned long crtc);

}  // namespace watcher_protocol
