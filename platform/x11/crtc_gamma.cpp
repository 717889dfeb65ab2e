// XRandR CRTC gamma: the ramps of the desktop recorded before the program changes them, set and
// read at each CRTC's own size, and put back.
#include "platform/x11/crtc_gamma.h"

#include "platform/x11/xlib.h"

#include <algorithm>
#include <string>

#include "platform/common/ramp_sampling.h"
#include "platform/x11/connection.h"
#include "platform/x11/owned.h"
#include "platform/x11/watcher.h"

namespace {

// Length shared by two half-open spans. Disjoint spans clamp to 0, since two negative lengths
// multiplied by the caller would look like a real area. 0 to 1920 against 1280 to 3200 gives 640.
long long Overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

}  // namespace

void CrtcGamma::Open(_XDisplay* display) {
    Close();
    display_ = display;
    // Refusals counted before now were answers to someone else's sets.
    refusals_seen_ = GammaRefusalsOf(display);
    Record();
}

void CrtcGamma::Record() {
    if (!display_) return;
    // A choice made on the record before is made again on this one.
    chosen_ = 0;
    request_.reset();
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_)));
    if (!resources) return;
    std::map<unsigned long, FullRamp> recorded;
    for (int i = 0; i < resources->ncrtc; ++i) {
        const unsigned long crtc = resources->crtcs[i];
        // A CRTC that still shows the program's ramp keeps what the desktop had before it.
        if (touched_.count(crtc) && desktop_.count(crtc)) {
            recorded[crtc] = std::move(desktop_[crtc]);
            continue;
        }
        FullRamp ramp;
        if (ReachesScreen(resources.get(), crtc) && ReadCrtc(crtc, ramp)) recorded[crtc] = std::move(ramp);
    }
    desktop_ = std::move(recorded);
}

bool CrtcGamma::ReachesScreen(_XRRScreenResources* resources, unsigned long crtc) {
    const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources, crtc));
    // A CRTC that can't be looked up counts as reaching the screen, as does one with no outputs; a
    // single refused output is enough to rule it out.
    if (!info) return true;
    for (int i = 0; i < info->noutput; ++i) {
        const OutputInfoPtr output(XRRGetOutputInfo(display_, resources, info->outputs[i]));
        if (output && !RampReachesScreen(std::string_view(output->name, static_cast<std::size_t>(output->nameLen))))
            return false;
    }
    return true;
}

void CrtcGamma::RequestFree::operator()(_XRRCrtcGamma* request) const { XRRFreeGamma(request); }

CrtcGamma::~CrtcGamma() { Close(); }

void CrtcGamma::Close() {
    display_ = nullptr;
    desktop_.clear();
    touched_.clear();
    chosen_ = 0;
    request_.reset();
}

bool CrtcGamma::ReadCrtc(unsigned long crtc, FullRamp& ramp) {
    const int size = XRRGetCrtcGammaSize(display_, crtc);
    if (size < 2) return false;
    const GammaPtr gamma(XRRGetCrtcGamma(display_, crtc));
    if (!gamma || gamma->size != size) return false;
    ramp.red.assign(gamma->red, gamma->red + size);
    ramp.green.assign(gamma->green, gamma->green + size);
    ramp.blue.assign(gamma->blue, gamma->blue + size);
    return true;
}

bool CrtcGamma::SetCrtc(unsigned long crtc, const FullRamp& ramp) {
    const int size = static_cast<int>(ramp.Size());
    const GammaPtr gamma(XRRAllocGamma(size));
    if (!gamma) return false;
    std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
    std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
    std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
    XRRSetCrtcGamma(display_, crtc, gamma.get());
    return true;
}

bool CrtcGamma::Choose(const MonitorPlace& place) {
    chosen_ = 0;
    request_.reset();
    if (!display_) return false;
    const ScreenArea& area = place.area;
    const Window root = DefaultRootWindow(display_);
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root));
    if (!resources) return false;
    long long best = 0;
    for (int i = 0; i < resources->ncrtc; ++i) {
        const RRCrtc crtc = resources->crtcs[i];
        if (!desktop_.count(crtc)) continue;
        const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources.get(), crtc));
        if (!info) continue;
        if (info->mode != None) {
            const long long overlap =
                Overlap(area.x, area.x + area.width, info->x, info->x + static_cast<int>(info->width)) *
                Overlap(area.y, area.y + area.height, info->y, info->y + static_cast<int>(info->height));
            if (overlap > best) {
                best = overlap;
                chosen_ = crtc;
            }
        }
    }
    if (!chosen_) {
        const RROutput primary = XRRGetOutputPrimary(display_, root);
        const OutputInfoPtr output(primary ? XRRGetOutputInfo(display_, resources.get(), primary) : nullptr);
        if (output && output->crtc && desktop_.count(output->crtc)) chosen_ = output->crtc;
    }
    if (chosen_) {
        request_.reset(XRRAllocGamma(static_cast<int>(desktop_[chosen_].Size())));
        if (!request_) chosen_ = 0;
    }
    return chosen_ != 0;
}

std::size_t CrtcGamma::Size() const { return request_ ? static_cast<std::size_t>(request_->size) : 0; }

Status CrtcGamma::Read(FullRamp& ramp) {
    if (!chosen_ || !ReadCrtc(chosen_, ramp)) return Status{DDERR_GENERIC, "could not read the gamma ramp of the screen"};
    return Status{};
}

bool CrtcGamma::Recorded(FullRamp& ramp) const {
    const auto recorded = desktop_.find(chosen_);
    if (recorded == desktop_.end()) return false;
    ramp = recorded->second;
    return true;
}

Status CrtcGamma::Write(const FullRamp& ramp) {
    if (!chosen_ || ramp.Size() != Size()) return Status{DDERR_GENERIC, "the screen has no gamma ramp to set"};
    // Errors of earlier requests that have arrived by now, read without waiting.
    XEventsQueued(display_, QueuedAfterReading);
    if (GammaRefusalsOf(display_) != refusals_seen_) {
        refusals_seen_ = GammaRefusalsOf(display_);
        return Status{DDERR_GENERIC, "the X server refused the gamma ramp: " + LastGammaRefusalOf(display_)};
    }
    // Should the program die from here on, its watcher puts this CRTC's ramp back.
    if (watcher_) watcher_->WillSetRamp(chosen_);
    std::copy(ramp.red.begin(), ramp.red.end(), request_->red);
    std::copy(ramp.green.begin(), ramp.green.end(), request_->green);
    std::copy(ramp.blue.begin(), ramp.blue.end(), request_->blue);
    XRRSetCrtcGamma(display_, chosen_, request_.get());
    touched_.insert(chosen_);
    XFlush(display_);
    return Status{};
}

std::optional<std::chrono::milliseconds> CrtcGamma::ResendInterval() const { return std::chrono::milliseconds{500}; }

Status CrtcGamma::Restore() {
    if (!display_ || touched_.empty()) return Status{};
    XSync(display_, False);
    const unsigned long refusals_before = GammaRefusalsOf(display_);
    std::set<unsigned long> still_set;
    for (unsigned long crtc : touched_) {
        // What is already the desktop's is left alone, so that nothing changes on a screen given back.
        FullRamp now;
        if (ReadCrtc(crtc, now) && now == desktop_[crtc]) continue;
        if (!SetCrtc(crtc, desktop_[crtc])) still_set.insert(crtc);
    }
    XSync(display_, False);
    refusals_seen_ = GammaRefusalsOf(display_);
    if (refusals_seen_ != refusals_before)
        return Status{DDERR_GENERIC, "the X server refused the desktop's gamma ramp: " + LastGammaRefusalOf(display_)};
    // Given back, the ramps are the desktop's again: a ramp the user sets from now on is not ours
    // to undo, until the program sets one of its own again. One that could not be sent is still
    // the program's.
    touched_ = std::move(still_set);
    if (!touched_.empty())
        return Status{DDERR_OUTOFMEMORY,
                      "could not give the desktop its gamma ramp back: there is not enough memory for the request"};
    return Status{};
}

void CrtcGamma::MarkTouched(unsigned long crtc) {
    // RestoreDesktop looks up desktop_ for each touched CRTC, and one without a record would get
    // an empty ramp there.
    if (desktop_.count(crtc)) touched_.insert(crtc);
}
