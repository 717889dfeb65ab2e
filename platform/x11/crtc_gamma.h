// The hardware gamma ramp through XRandR CRTC gamma, on the layer's own X connection: which CRTC
// shows the window, reading and setting its ramp at whatever size it has, and putting back the ramp
// each CRTC had before the program touched it.
//
// LIMITATIONS: a set is sent with a flush, not a round trip, so a refusal from the server is seen
// at the next set, which then fails. A set identical to the last one sent is not sent again for half
// a second (on some drivers a set waits for a vertical blank), so a ramp that another client sets
// meanwhile stays for up to half a second before ours is sent again. Only CRTCs that had a ramp of
// 2 or more entries when the desktop was recorded can be used, and none that drives an output of
// Xwayland's, whose ramp never reaches the screen (the name tells, ramp_sampling.h). Without
// XRandR 1.2 there is no ramp at all. Refusals are counted by the connection's error policy (connection.h), which the caller
// puts on the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/platform.h"

struct _XDisplay;
struct _XRRCrtcGamma;
struct _XRRScreenResources;

class CrtcGamma {
public:
    CrtcGamma() = default;
    CrtcGamma(const CrtcGamma&) = delete;
    CrtcGamma& operator=(const CrtcGamma&) = delete;
    ~CrtcGamma();

    // Records the ramp of every CRTC on the connection, as the desktop has it now.
    void Open(_XDisplay* display);
    // Forgets everything; the connection stays the caller's.
    void Close();

    // The CRTC that shows most of the area (root coordinates) and has a ramp, else the primary
    // output's, else 0. The choice is kept for ReadRamp and WriteRamp.
    unsigned long ChooseCrtc(int x, int y, int width, int height);
    unsigned long Chosen() const { return chosen_; }

    // The chosen CRTC's ramp now, at 256 entries a channel.
    Status ReadRamp(std::uint16_t red[256], std::uint16_t green[256], std::uint16_t blue[256]);
    // Sets the 256 entries a channel on the chosen CRTC, carried onto the full-size ramp they were
    // read from (the last ReadRamp's, else the desktop's): entries equal to what was read give that
    // ramp back bit for bit. A failure says why it was not sent, including a refusal the server has
    // reported since the last set.
    Status WriteRamp(const std::uint16_t red[256], const std::uint16_t green[256], const std::uint16_t blue[256]);
    // Puts back, bit for bit at full size, the desktop's ramp on every CRTC this has set (or has
    // been told of) where it differs; waits for the server. A failure if the server refused.
    // Once they are back, none counts as set any more: a second call changes nothing.
    Status RestoreDesktop();
    // Counts a CRTC as set, by another connection: the program's, seen from its watcher.
    void MarkTouched(unsigned long crtc);

private:
    struct Ramp {
        std::vector<std::uint16_t> red, green, blue;
        bool operator==(const Ramp&) const = default;
    };
    bool ReadCrtc(unsigned long crtc, Ramp& ramp);
    // Whether a ramp set on the CRTC can change the screen: false when it drives an output of
    // Xwayland's.
    bool ReachesScreen(_XRRScreenResources* resources, unsigned long crtc);
    void SetCrtc(unsigned long crtc, const Ramp& ramp);

    _XDisplay* display_ = nullptr;
    std::map<unsigned long, Ramp> desktop_;
    std::set<unsigned long> touched_;
    unsigned long chosen_ = 0;
    // The request buffer for the chosen CRTC, at its size, made once instead of on every set.
    struct RequestFree {
        void operator()(_XRRCrtcGamma* request) const;
    };
    std::unique_ptr<_XRRCrtcGamma, RequestFree> request_;
    // Refusals counted on the connection when the last set was sent.
    unsigned long refusals_seen_ = 0;
    // The chosen CRTC's full-size ramp that the program's entries are read from, and those 256
    // entries; for base_crtc_ only.
    unsigned long base_crtc_ = 0;
    Ramp base_;
    std::uint16_t base_sampled_[3][256] = {};
    void SetBase(unsigned long crtc, Ramp ramp);
    // The last ramp sent to the chosen CRTC, at 256 entries a channel, and when; forgotten whenever
    // the CRTC may hold another ramp because of us (a refusal, the desktop's ramp put back).
    bool sent_known_ = false;
    std::uint16_t sent_[3][256] = {};
    std::chrono::steady_clock::time_point sent_at_;
};
