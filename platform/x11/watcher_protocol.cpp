// Reading and writing the watcher's messages.
#include "platform/x11/watcher_protocol.h"

#include <cstring>

namespace watcher_protocol {

// Applies whole messages in order and leaves an incomplete tail in bytes for the next call.
// Repeated records are counted, while held keeps the latest CRTC.
void Parse(std::vector<unsigned char>& bytes, Said& said) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const unsigned char kind = bytes[at];
        if (kind == kRamp || kind == kHeld) {
            // With an 8-byte long the message is 9 bytes; if 5 have come, they wait for the rest.
            if (bytes.size() - at < 1 + sizeof(unsigned long)) break;
            unsigned long crtc = 0;
            // Copied bytewise because the number may lie unaligned.
            std::memcpy(&crtc, &bytes[at + 1], sizeof crtc);
            if (kind == kRamp) {
                said.crtcs.push_back(crtc);
            } else {
                said.held = crtc;
                ++said.takes;
            }
            at += 1 + sizeof crtc;
            continue;
        }
        if (kind == kMode) said.mode = true;
        if (kind == kGivenBack) said.given_back = true;
        if (kind == kRecord) ++said.records;
        // Withdraws earlier announcements, but takes and records keep their counts.
        if (kind == kLetGo) {
            said.mode = false;
            said.crtcs.clear();
            said.held.reset();
        }
        ++at;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

namespace {

// The kind byte comes first, then the number in the machine's own byte order, as Parse reads it.
std::vector<unsigned char> CrtcMessage(unsigned char kind, unsigned long crtc) {
    std::vector<unsigned char> message(1 + sizeof crtc);
    message[0] = kind;
    std::memcpy(message.data() + 1, &crtc, sizeof crtc);
    return message;
}

}  // namespace

std::vector<unsigned char> RampMessage(unsigned long crtc) { return CrtcMessage(kRamp, crtc); }

std::vector<unsigned char> HeldMessage(unsigned long crtc) { return CrtcMessage(kHeld, crtc); }

}  // namespace watcher_protocol
