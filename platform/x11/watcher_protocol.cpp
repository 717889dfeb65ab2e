// Reading and writing the watcher's messages.
#include "platform/x11/watcher_protocol.h"

#include <cstring>

namespace watcher_protocol {

void Parse(std::vector<unsigned char>& bytes, Said& said) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const unsigned char kind = bytes[at];
        if (kind == kRamp) {
            if (bytes.size() - at < 1 + sizeof(unsigned long)) break;
            unsigned long crtc = 0;
            std::memcpy(&crtc, &bytes[at + 1], sizeof crtc);
            said.crtcs.push_back(crtc);
            at += 1 + sizeof crtc;
            continue;
        }
        if (kind == kMode) said.mode = true;
        if (kind == kGivenBack) said.given_back = true;
        if (kind == kRecord) ++said.records;
        if (kind == kLetGo) {
            said.mode = false;
            said.crtcs.clear();
        }
        ++at;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<unsigned char> RampMessage(unsigned long crtc) {
    std::vector<unsigned char> message(1 + sizeof crtc);
    message[0] = kRamp;
    std::memcpy(message.data() + 1, &crtc, sizeof crtc);
    return message;
}

}  // namespace watcher_protocol
