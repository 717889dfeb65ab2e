// The messages between the program and its watcher, read as the watcher reads its socket: whole
// messages of each kind, a ramp message cut anywhere and finished by the next read, several in one
// read, the CRTC the mode is held on, what was said before a let-go dropped, and bytes that are no
// message.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/watcher_protocol.h"

namespace {

namespace wp = watcher_protocol;
using Bytes = std::vector<unsigned char>;

// A CRTC id whose every byte is itself a message's kind, so that a parser that reads into a cut
// ramp message takes its id for messages.
unsigned long IdMadeOfKinds() {
    const unsigned char kinds[] = {wp::kRamp, wp::kMode, wp::kGivenBack, wp::kRecord, wp::kReady, wp::kLetGo, wp::kHeld};
    unsigned char raw[sizeof(unsigned long)];
    for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = kinds[i % sizeof kinds];
    unsigned long id = 0;
    std::memcpy(&id, raw, sizeof id);
    return id;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

void ExpectSaid(const wp::Said& got, const wp::Said& expected) {
    EXPECT_EQ(got.mode, expected.mode) << "mode";
    EXPECT_EQ(got.crtcs, expected.crtcs) << "crtcs";
    EXPECT_EQ(got.held, expected.held) << "held";
    EXPECT_EQ(got.takes, expected.takes) << "takes";
    EXPECT_EQ(got.given_back, expected.given_back) << "given back";
    EXPECT_EQ(got.records, expected.records) << "records";
}

wp::Said SaidOf(bool mode, std::vector<unsigned long> crtcs, bool given_back, int records) {
    wp::Said said;
    said.mode = mode;
    said.crtcs = std::move(crtcs);
    said.given_back = given_back;
    said.records = records;
    return said;
}

wp::Said Holding(wp::Said said, std::optional<unsigned long> held, int takes) {
    said.held = held;
    said.takes = takes;
    return said;
}

TEST(WatcherProtocol, ReadsWholeMessagesAndPassesOverOthers) {
    const unsigned long odd = IdMadeOfKinds();
    const struct {
        const char* name;
        Bytes bytes;
        wp::Said expected;
    } cases[] = {
        {"the mode", {wp::kMode}, SaidOf(true, {}, false, 0)},
        {"given back", {wp::kGivenBack}, SaidOf(false, {}, true, 0)},
        {"a record", {wp::kRecord}, SaidOf(false, {}, false, 1)},
        {"a ramp on CRTC 0", wp::RampMessage(0), SaidOf(false, {0}, false, 0)},
        {"a ramp on the largest id", wp::RampMessage(ULONG_MAX), SaidOf(false, {ULONG_MAX}, false, 0)},
        {"a ramp whose id is made of kinds", wp::RampMessage(odd), SaidOf(false, {odd}, false, 0)},
        {"several in one read, ramps in order, records counted",
         Cat({{wp::kMode}, wp::RampMessage(63), wp::RampMessage(odd), {wp::kRecord, wp::kGivenBack, wp::kRecord}}),
         SaidOf(true, {63, odd}, true, 2)},
        {"the watcher's own answer and unknown bytes, passed over",
         {wp::kReady, 0, 'x', 0xff, '\n'}, SaidOf(false, {}, false, 0)},
        {"unknown bytes between messages",
         Cat({{0, wp::kMode, 'x'}, wp::RampMessage(7), {0xff, wp::kRecord, wp::kReady}}),
         SaidOf(true, {7}, false, 1)},
        {"let go: what was said before no longer stands",
         Cat({{wp::kMode}, wp::RampMessage(3), wp::RampMessage(odd), {wp::kLetGo}}), SaidOf(false, {}, false, 0)},
        {"let go, then the screen taken again", Cat({{wp::kMode}, wp::RampMessage(3), {wp::kLetGo, wp::kRecord, wp::kMode}, wp::RampMessage(odd)}),
         SaidOf(true, {odd}, false, 1)},
        {"the mode held on a CRTC, then on another at a second take",
         Cat({{wp::kMode}, wp::HeldMessage(odd), {wp::kRecord}, wp::HeldMessage(0)}),
         Holding(SaidOf(true, {}, false, 1), 0, 2)},
        {"let go drops the CRTC held", Cat({{wp::kMode}, wp::HeldMessage(9), {wp::kLetGo}}),
         Holding(SaidOf(false, {}, false, 0), std::nullopt, 1)},
        {"nothing", {}, SaidOf(false, {}, false, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        wp::Said said;
        wp::Parse(bytes, said);
        ExpectSaid(said, c.expected);
        EXPECT_TRUE(bytes.empty()) << "whole messages are all taken";
    }
}

TEST(WatcherProtocol, RecordsAddToThoseNotYetMade) {
    wp::Said said;
    said.records = 1;
    Bytes bytes{wp::kRecord, wp::kRecord};
    wp::Parse(bytes, said);
    EXPECT_EQ(said.records, 3);
}

TEST(WatcherProtocol, ARampMessageCutShortWaitsForTheRest) {
    const unsigned long odd = IdMadeOfKinds();
    const Bytes ramp = wp::RampMessage(odd);
    ASSERT_EQ(ramp.size(), 1 + sizeof(unsigned long));
    // A mode before the ramp and a record after it, so that a cut on either side is tried too.
    const Bytes stream = Cat({{wp::kMode}, ramp, {wp::kRecord}});
    const wp::Said whole = SaidOf(true, {odd}, false, 1);

    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        Bytes bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        wp::Said said;
        wp::Parse(bytes, said);
        // Within the ramp message, what came of it stays; nothing of its id is read as a message.
        const bool within_ramp = cut > 1 && cut < 1 + ramp.size();
        EXPECT_EQ(bytes, within_ramp ? Bytes(stream.begin() + 1, stream.begin() + static_cast<std::ptrdiff_t>(cut))
                                     : Bytes{});
        EXPECT_EQ(said.crtcs.empty(), cut < 1 + ramp.size());
        EXPECT_FALSE(said.given_back);
        EXPECT_EQ(said.records, cut == stream.size() ? 1 : 0);

        bytes.insert(bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
        wp::Parse(bytes, said);
        ExpectSaid(said, whole);
        EXPECT_TRUE(bytes.empty());
    }

    // And a byte at a time.
    Bytes bytes;
    wp::Said said;
    for (const unsigned char byte : stream) {
        bytes.push_back(byte);
        wp::Parse(bytes, said);
    }
    ExpectSaid(said, whole);
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
