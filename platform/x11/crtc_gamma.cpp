// XRandR CRTC gamma: the ramps of the desktop recorded before the program changes them, and the
// program's ramp resampled to the CRTC's size.
#include "platform/x11/crtc_gamma.h"

#include "platform/x11/xlib.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/common/ramp_sampling.h"
#include "platform/x11/connection.h"
#include "platform/x11/owned.h"

namespace {

// How long an identical ramp goes unsent.
constexpr std::chrono::milliseconds kResendAfter{500};

// Length shared by two half-open spans. Disjoint spans clamp to 0, since two negative lengths
// multiplied by the caller would look like a real area. 0 to 1920 against 1280 to 3200 gives 640.
long long Overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

}  // namespace

void CrtcGamma::Open(_XDisplay* display) {
    Close();
    display_ = display;
    // Refusals counted before now were answers to someone else's sets.
    refusals_seen_ = GammaRefusalsOf(display);
    if (!display_) return;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_)));
    if (!resources) return;
    for (int i = 0; i < resources->ncrtc; ++i) {
        Ramp ramp;
        // A CRTC that fails either test gets no entry in desktop_, and that absence is what keeps
        // ChooseCrtc and MarkTouched from ever using it.
        if (ReachesScreen(resources.get(), resources->crtcs[i]) && ReadCrtc(resources->crtcs[i], ramp))
            desktop_[resources->crtcs[i]] = std::move(ramp);
    }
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

// Sends nothing to the server, so ramps already set stay as they are. RestoreDesktop has to run
// first if they are to be put back, as it needs the connection and both records cleared here.
void CrtcGamma::Close() {
    display_ = nullptr;
    desktop_.clear();
    touched_.clear();
    chosen_ = 0;
    base_crtc_ = 0;
    sent_known_ = false;
    request_.reset();
}

bool CrtcGamma::ReadCrtc(unsigned long crtc, Ramp& ramp) {
    const int size = XRRGetCrtcGammaSize(display_, crtc);
    if (size < 2) return false;
    const GammaPtr gamma(XRRGetCrtcGamma(display_, crtc));
    // Size and ramp come from separate requests and may disagree if the CRTC changes in between;
    // the copies below read exactly size entries from each channel.
    if (!gamma || gamma->size != size) return false;
    ramp.red.assign(gamma->red, gamma->red + size);
    ramp.green.assign(gamma->green, gamma->green + size);
    ramp.blue.assign(gamma->blue, gamma->blue + size);
    return true;
}

// The size is taken from red alone, so all three channels must be equally long, as ReadCrtc makes
// them.
void CrtcGamma::SetCrtc(unsigned long crtc, const Ramp& ramp) {
    const int size = static_cast<int>(ramp.red.size());
    const GammaPtr gamma(XRRAllocGamma(size));
    if (!gamma) return;
    std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
    std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
    std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
    XRRSetCrtcGamma(display_, crtc, gamma.get());
}

// The old choice is dropped first, so every early return leaves nothing chosen and ReadRamp and
// WriteRamp then fail.
unsigned long CrtcGamma::ChooseCrtc(int x, int y, int width, int height) {
    chosen_ = 0;
    sent_known_ = false;
    request_.reset();
    if (!display_) return 0;
    const Window root = DefaultRootWindow(display_);
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root));
    if (!resources) return 0;
    long long best = 0;
    for (int i = 0; i < resources->ncrtc; ++i) {
        const RRCrtc crtc = resources->crtcs[i];
        if (!desktop_.count(crtc)) continue;
        const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources.get(), crtc));
        if (!info) continue;
        if (info->mode != None) {
            const long long area = Overlap(x, x + width, info->x, info->x + static_cast<int>(info->width)) *
                                   Overlap(y, y + height, info->y, info->y + static_cast<int>(info->height));
            // Starting from 0 with a strict comparison, a CRTC that shows nothing of the area is
            // never picked and a tie keeps the earlier one. An 800x600 area at x 1600 across two
            // 1920x1080 screens side by side scores 320 * 600 = 192000 and 480 * 600 = 288000, so
            // the second wins.
            if (area > best) {
                best = area;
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
        request_.reset(XRRAllocGamma(static_cast<int>(desktop_[chosen_].red.size())));
        // A nonzero chosen_ thus implies a request buffer, which WriteRamp uses without checking.
        if (!request_) chosen_ = 0;
    }
    return chosen_;
}

Status CrtcGamma::ReadRamp(std::uint16_t red[256], std::uint16_t green[256], std::uint16_t blue[256]) {
    Ramp now;
    if (!chosen_ || !ReadCrtc(chosen_, now)) return Status{DDERR_GENERIC, "could not read the gamma ramp of the screen"};
    // What was read also becomes the base that later WriteRamp calls are carried onto. A failed
    // read leaves the old base and the caller's arrays alone.
    SetBase(chosen_, std::move(now));
    std::memcpy(red, base_sampled_[0], sizeof base_sampled_[0]);
    std::memcpy(green, base_sampled_[1], sizeof base_sampled_[1]);
    std::memcpy(blue, base_sampled_[2], sizeof base_sampled_[2]);
    return Status{};
}

// The full-size ramp and its 256-entry samples are replaced together, because CarryRamp is given
// both as a matching pair.
void CrtcGamma::SetBase(unsigned long crtc, Ramp ramp) {
    base_crtc_ = crtc;
    base_ = std::move(ramp);
    SampleRamp(base_.red, base_sampled_[0]);
    SampleRamp(base_.green, base_sampled_[1]);
    SampleRamp(base_.blue, base_sampled_[2]);
}

Status CrtcGamma::WriteRamp(const std::uint16_t red[256], const std::uint16_t green[256],
                            const std::uint16_t blue[256]) {
    if (!chosen_) return Status{DDERR_GENERIC, "the screen has no gamma ramp to set"};
    // Errors of earlier requests that have arrived by now, read without waiting.
    XEventsQueued(display_, QueuedAfterReading);
    // The refusal belongs to an earlier set, yet this call's ramp is not sent either. Noting the
    // new count lets the next call through, and clearing sent_known_ keeps it from being skipped
    // as a repeat.
    if (GammaRefusalsOf(display_) != refusals_seen_) {
        refusals_seen_ = GammaRefusalsOf(display_);
        sent_known_ = false;
        return Status{DDERR_GENERIC, "the X server refused the gamma ramp: " + LastGammaRefusalOf(display_)};
    }
    // The same ramp again is already on the CRTC; it is sent anyway every half second, which puts
    // it back should another client have changed the ramp since.
    const auto now = std::chrono::steady_clock::now();
    constexpr std::size_t kChannelBytes = 256 * sizeof(std::uint16_t);
    // sent_at_ moves only on a real send, so steady repeats can't put off the resend: after a send
    // at 0 ms, the same ramp at 300 ms is skipped and at 500 ms goes out.
    if (sent_known_ && now - sent_at_ < kResendAfter && std::memcmp(red, sent_[0], kChannelBytes) == 0 &&
        std::memcmp(green, sent_[1], kChannelBytes) == 0 && std::memcmp(blue, sent_[2], kChannelBytes) == 0)
        return Status{};
    // The request has the size the CRTC had when the desktop was recorded.
    if (base_crtc_ != chosen_ || base_.red.size() != static_cast<std::size_t>(request_->size))
        SetBase(chosen_, desktop_[chosen_]);
    // base_ carries the only length CarryRamp is given, so it must match the request buffer it
    // writes into, which the check above ensures.
    CarryRamp(red, base_sampled_[0], base_.red, request_->red);
    CarryRamp(green, base_sampled_[1], base_.green, request_->green);
    CarryRamp(blue, base_sampled_[2], base_.blue, request_->blue);
    XRRSetCrtcGamma(display_, chosen_, request_.get());
    touched_.insert(chosen_);
    XFlush(display_);
    std::memcpy(sent_[0], red, kChannelBytes);
    std::memcpy(sent_[1], green, kChannelBytes);
    std::memcpy(sent_[2], blue, kChannelBytes);
    sent_at_ = now;
    sent_known_ = true;
    return Status{};
}

Status CrtcGamma::RestoreDesktop() {
    if (!display_ || touched_.empty()) return Status{};
    // Brings in refusals of earlier sets before the count is taken, so that they aren't blamed on
    // the restore.
    XSync(display_, False);
    const unsigned long refusals_before = GammaRefusalsOf(display_);
    sent_known_ = false;
    for (unsigned long crtc : touched_) {
        // What is already the desktop's is left alone, so that nothing changes on a screen given back.
        Ramp now;
        // A ramp that can't be read, or now has another size, counts as different and is set.
        if (ReadCrtc(crtc, now) && now == desktop_[crtc]) continue;
        SetCrtc(crtc, desktop_[crtc]);
    }
    XSync(display_, False);
    refusals_seen_ = GammaRefusalsOf(display_);
    // Returning before touched_ is cleared keeps the CRTCs listed, so a later call tries them
    // again.
    if (refusals_seen_ != refusals_before)
        return Status{DDERR_GENERIC, "the X server refused the desktop's gamma ramp: " + LastGammaRefusalOf(display_)};
    // Given back, the ramps are the desktop's again: a ramp the user sets from now on is not ours
    // to undo, until the program sets one of its own again.
    touched_.clear();
    return Status{};
}

void CrtcGamma::MarkTouched(unsigned long crtc) {
    // RestoreDesktop looks up desktop_ for each touched CRTC, and one without a record would get
    // an empty ramp there.
    if (desktop_.count(crtc)) touched_.insert(crtc);
}
