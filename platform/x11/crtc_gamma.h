// The hardware gamma ramp through XRandR CRTC gamma, on the layer's own X connection: which CRTC
// shows the window, reading and setting its ramp at whatever size it has, and putting back the ramp
// each CRTC had before the program touched it.
//
// LIMITATIONS: a set is sent with a flush, not a round trip, so a refusal from the server is seen
// at the next set, which then fails. An unchanged ramp is sent again every half second (on some
// drivers a set waits for a vertical blank), so a ramp that another client sets meanwhile stays for
// up to half a second. Only CRTCs that had a ramp of 2 or more entries when the desktop was
// recorded can be used, and none that drives an output of Xwayland's, whose ramp never reaches the
// screen (the name tells, ramp_sampling.h). Without XRandR 1.2 there is no ramp at all. Refusals
// are counted by the connection's error policy (connection.h), which the caller puts on the
// connection.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "platform/desktop/ramp_source.h"

class DesktopWatcher;
struct _XDisplay;
struct _XRRCrtcGamma;
struct _XRRScreenResources;

class CrtcGamma : public RampSource {
public:
    // Each CRTC is said to the watcher, where there is one, before its first ramp is set.
    explicit CrtcGamma(DesktopWatcher* watcher = nullptr) : watcher_(watcher) {}
    CrtcGamma(const CrtcGamma&) = delete;
    CrtcGamma& operator=(const CrtcGamma&) = delete;
    ~CrtcGamma() override;

    // Records the ramp of every CRTC on the connection, as the desktop has it now.
    void Open(_XDisplay* display);
    // Forgets everything; the connection stays the caller's.
    void Close();
    bool IsOpen() const { return display_ != nullptr; }

    std::string_view Name() const override { return "XRandR 1.2 CRTC gamma"; }
    void Record() override;
    // The CRTC that shows most of the place's area (root coordinates) and has a ramp, else the
    // primary output's.
    bool Choose(const MonitorPlace& place) override;
    std::size_t Size() const override;
    Status Read(FullRamp& ramp) override;
    bool Recorded(FullRamp& ramp) const override;
    Status Write(const FullRamp& ramp) override;
    // Bit for bit at full size, only where a CRTC differs; waits for the server.
    Status Restore() override;
    std::optional<std::chrono::milliseconds> ResendInterval() const override;

    // The CRTC chosen, 0 for none.
    unsigned long Chosen() const { return chosen_; }
    // Whether every ramp the program set is the desktop's again.
    bool AllBack() const { return touched_.empty(); }
    // Counts a CRTC as set, by another connection: the program's, seen from its watcher.
    void MarkTouched(unsigned long crtc);

private:
    bool ReadCrtc(unsigned long crtc, FullRamp& ramp);
    // Whether a ramp set on the CRTC can change the screen: false when it drives an output of
    // Xwayland's.
    bool ReachesScreen(_XRRScreenResources* resources, unsigned long crtc);
    // False where no request could be made for it.
    bool SetCrtc(unsigned long crtc, const FullRamp& ramp);

    DesktopWatcher* watcher_;
    _XDisplay* display_ = nullptr;
    std::map<unsigned long, FullRamp> desktop_;
    std::set<unsigned long> touched_;
    unsigned long chosen_ = 0;
    // The request buffer for the chosen CRTC, at its size, made once instead of on every set.
    struct RequestFree {
        void operator()(_XRRCrtcGamma* request) const;
    };
    std::unique_ptr<_XRRCrtcGamma, RequestFree> request_;
    // Refusals counted on the connection when the last set was sent.
    unsigned long refusals_seen_ = 0;
};
