// Records and restores the desktop's XRandR configuration on a connection of the layer's own, so
// the screen comes back as the user had it whatever SDL's own clean-up managed.
#include "platform/x11/screen_config.h"

#include "platform/x11/xlib.h"

#include "platform/x11/owned.h"

#include <algorithm>
#include <cmath>

// Reads the screen's size, its millimetres and its CRTCs into the members Restore later compares
// against. A null display stops here with the older record still in place, but the other methods
// then return early.
void ScreenConfig::Record(_XDisplay* display) {
    // Compared before display_ is overwritten, so screen events are selected once per connection;
    // after Forget the same connection counts as new again.
    const bool first = display_ != display;
    display_ = display;
    leaving_noted_ = false;
    if (!display_) return;
    root_ = RootWindow(display_, DefaultScreen(display_));
    if (first) {
        // The millimetres are only known as Xlib last heard them: it hears of each change of the
        // screen's size from here on.
        int event_base = 0, error_base = 0;
        // RandR's event numbers start at a base the server assigns, so the type to look for is
        // worked out at run time. Without the extension it is -1, which turns HearScreenChanges
        // into a no-op.
        screen_change_event_ = XRRQueryExtension(display_, &event_base, &error_base) ? event_base + RRScreenChangeNotify : -1;
        if (screen_change_event_ >= 0) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
    }
    HearScreenChanges();
    // The root's attributes are a round trip, so they hold the size the server has now.
    XWindowAttributes attributes;
    const int screen = DefaultScreen(display_);
    if (XGetWindowAttributes(display_, root_, &attributes)) {
        width_ = attributes.width;
        height_ = attributes.height;
    } else {
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
    }
    // DisplayWidthMM and DisplayHeightMM read Xlib's local copy and ask the server nothing, so
    // they are current only because HearScreenChanges ran above.
    width_mm_ = DisplayWidthMM(display_, screen);
    height_mm_ = DisplayHeightMM(display_, screen);
    desktop_ = ReadCrtcs();
}

// Position and size must all match exactly. Where two CRTCs mirror the same area, the first in the
// server's list wins.
unsigned long ScreenConfig::CrtcShowing(int x, int y, int width, int height) {
    if (!display_) return 0;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return 0;
    unsigned long found = 0;
    for (int i = 0; i < resources->ncrtc && !found; ++i) {
        const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources.get(), resources->crtcs[i]));
        if (!info) continue;
        if (info->mode != None && info->x == x && info->y == y && static_cast<int>(info->width) == width &&
            static_cast<int>(info->height) == height)
            found = resources->crtcs[i];
    }
    return found;
}

// The four results are written only on success, so a caller's values survive a false return.
bool ScreenConfig::CrtcArea(unsigned long crtc, int& x, int& y, int& width, int& height) {
    if (!display_) return false;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return false;
    const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources.get(), crtc));
    if (!info || info->mode == None) return false;
    x = info->x;
    y = info->y;
    width = static_cast<int>(info->width);
    height = static_cast<int>(info->height);
    return true;
}

bool ScreenConfig::HomeArea(int& x, int& y, int& width, int& height) {
    if (!display_) return false;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return false;
    const RROutput primary = XRRGetOutputPrimary(display_, root_);
    // With no primary output set, the pointer stays null. A primary output that is switched off
    // has crtc 0, and the search then falls through to the origin.
    const OutputInfoPtr output(primary ? XRRGetOutputInfo(display_, resources.get(), primary) : nullptr);
    if (output && output->crtc && CrtcArea(output->crtc, x, y, width, height)) return true;
    // CrtcArea fills x and y before they are tested here, so a CRTC away from the origin leaves
    // its area in the results; they mean something only when true is returned.
    for (int i = 0; i < resources->ncrtc; ++i)
        if (CrtcArea(resources->crtcs[i], x, y, width, height) && x == 0 && y == 0) return true;
    return false;
}

// Keeps the server's CRTC order, which Differs relies on when it compares by index. Switched-off
// CRTCs are listed too, with mode None, so that one lit later can be switched off again.
std::vector<ScreenConfig::Crtc> ScreenConfig::ReadCrtcs() {
    std::vector<Crtc> crtcs;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return crtcs;
    for (int i = 0; i < resources->ncrtc; ++i) {
        const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources.get(), resources->crtcs[i]));
        if (!info) continue;
        Crtc crtc;
        crtc.id = resources->crtcs[i];
        crtc.mode = info->mode;
        crtc.x = info->x;
        crtc.y = info->y;
        crtc.rotation = info->rotation;
        // The outputs are copied because info, and the array inside it, is freed at the end of
        // each pass.
        crtc.outputs.assign(info->outputs, info->outputs + info->noutput);
        crtc.width = static_cast<int>(info->width);
        crtc.height = static_cast<int>(info->height);
        crtcs.push_back(crtc);
    }
    return crtcs;
}

// Compares just what XRRSetCrtcConfig can set. The id is left to the callers, and width and height
// are left out because they follow from the mode and rotation.
static bool SameCrtc(const ScreenConfig::Crtc& a, const ScreenConfig::Crtc& b) {
    return a.mode == b.mode && a.x == b.x && a.y == b.y && a.rotation == b.rotation && a.outputs == b.outputs;
}

// The recorded CRTCs (only that one, where one is given) that are not now as recorded.
static std::vector<const ScreenConfig::Crtc*> NotAsRecorded(const std::vector<ScreenConfig::Crtc>& recorded,
                                                            const std::vector<ScreenConfig::Crtc>& now,
                                                            std::optional<unsigned long> only) {
    std::vector<const ScreenConfig::Crtc*> differing;
    for (const ScreenConfig::Crtc& crtc : recorded) {
        if (only && crtc.id != *only) continue;
        auto current = std::find_if(now.begin(), now.end(), [&](const ScreenConfig::Crtc& c) { return c.id == crtc.id; });
        if (current == now.end() || !SameCrtc(*current, crtc)) differing.push_back(&crtc);
    }
    return differing;
}

bool ScreenConfig::ReadNow(std::vector<Crtc>& crtcs, int& width, int& height) {
    crtcs = ReadCrtcs();
    // The root window's attributes are a round trip, so they hold the size the server has now.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root_, &attributes)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool ScreenConfig::Differs(const std::vector<Crtc>& crtcs, int width, int height) const {
    // A CRTC that could be read in one reading but not the other changes the count and so counts
    // as a difference; it also keeps the index below within desktop_.
    if (crtcs.size() != desktop_.size()) return true;
    for (size_t i = 0; i < crtcs.size(); ++i)
        if (!SameCrtc(crtcs[i], desktop_[i])) return true;
    return width != width_ || height != height_;
}

// XSync makes sure that events for changes already made have arrived in the queue. Only screen
// change events are then taken out, and others stay queued for whoever reads the connection.
void ScreenConfig::HearScreenChanges() {
    if (screen_change_event_ < 0) return;
    XSync(display_, False);
    XEvent event;
    while (XCheckTypedEvent(display_, screen_change_event_, &event)) XRRUpdateConfiguration(&event);
}

void ScreenConfig::Taken(std::optional<unsigned long> crtc) {
    taken_ = crtc;
    leaving_noted_ = false;
    if (!display_) return;
    HearScreenChanges();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root_, &attributes)) {
        // Without a size to compare with later, the CRTC is forgotten as well, and Restore goes by
        // the whole record instead.
        taken_.reset();
        return;
    }
    taken_width_ = attributes.width;
    taken_height_ = attributes.height;
    taken_width_mm_ = DisplayWidthMM(display_, DefaultScreen(display_));
    taken_height_mm_ = DisplayHeightMM(display_, DefaultScreen(display_));
}

// Needs an earlier Taken, whose sizes it compares with. If the root can't be read nothing is
// noted, and RestoreTaken tries again.
void ScreenConfig::Leaving() {
    if (!display_ || !taken_) return;
    HearScreenChanges();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root_, &attributes)) return;
    leaving_noted_ = true;
    leaving_width_ = attributes.width;
    leaving_height_ = attributes.height;
    leaving_width_mm_ = DisplayWidthMM(display_, DefaultScreen(display_));
    leaving_height_mm_ = DisplayHeightMM(display_, DefaultScreen(display_));
    // Both dimensions must match: if Taken saw 1024x768 and the screen is now 1024x1280, the size
    // is someone else's. Millimetres are judged apart, as a client can change them alone.
    size_is_programs_ = leaving_width_ == taken_width_ && leaving_height_ == taken_height_;
    mm_is_programs_ = leaving_width_mm_ == taken_width_mm_ && leaving_height_mm_ == taken_height_mm_;
}

Status ScreenConfig::RestoreTaken(const std::vector<Crtc>& now, int width, int height) {
    if (!leaving_noted_) Leaving();
    leaving_noted_ = false;
    // The program's CRTC alone goes back, and only where it differs.
    const std::vector<const Crtc*> back = NotAsRecorded(desktop_, now, *taken_);
    // The screen's size goes back only where it is still the one the program's change made; what
    // another client made it stays, grown where the program's CRTC needs more room.
    int target_width = size_is_programs_ ? width_ : leaving_width_;
    int target_height = size_is_programs_ ? height_ : leaving_height_;
    for (const Crtc& crtc : now) {
        const bool going_back = std::any_of(back.begin(), back.end(), [&](const Crtc* b) { return b->id == crtc.id; });
        if (going_back || crtc.mode == None) continue;
        target_width = std::max(target_width, crtc.x + crtc.width);
        target_height = std::max(target_height, crtc.y + crtc.height);
    }
    for (const Crtc* crtc : back) {
        if (crtc->mode == None) continue;
        target_width = std::max(target_width, crtc->x + crtc->width);
        target_height = std::max(target_height, crtc->y + crtc->height);
    }
    // Millimetres another client set stay, at the same dots per millimetre when the size changes.
    int width_mm = width_mm_, height_mm = height_mm_;
    if (!mm_is_programs_ || target_width != width_ || target_height != height_) {
        const int from_width = mm_is_programs_ ? width_ : leaving_width_;
        const int from_height = mm_is_programs_ ? height_ : leaving_height_;
        const int from_width_mm = mm_is_programs_ ? width_mm_ : leaving_width_mm_;
        const int from_height_mm = mm_is_programs_ ? height_mm_ : leaving_height_mm_;
        width_mm = from_width > 0 ? static_cast<int>(std::lround(static_cast<double>(from_width_mm) * target_width / from_width)) : width_mm_;
        height_mm = from_height > 0 ? static_cast<int>(std::lround(static_cast<double>(from_height_mm) * target_height / from_height)) : height_mm_;
    }
    // The toolkit, leaving its mode, may have set millimetres of its own.
    HearScreenChanges();
    const bool mm_differ = DisplayWidthMM(display_, DefaultScreen(display_)) != width_mm ||
                           DisplayHeightMM(display_, DefaultScreen(display_)) != height_mm;
    if (back.empty() && target_width == width && target_height == height && !mm_differ) return Status{};
    return PutBack(back, width, height, target_width, target_height, width_mm, height_mm, mm_differ);
}

Status ScreenConfig::Restore() {
    if (!display_) return Status{};
    const Status refused{DDERR_GENERIC, "could not give the desktop its display mode back"};
    std::vector<Crtc> now;
    int width = 0, height = 0;
    if (!ReadNow(now, width, height)) return refused;
    if (taken_) return RestoreTaken(now, width, height);
    if (!Differs(now, width, height)) return Status{};
    // The desktop's size is set at the end even where it seems to be the screen's already.
    return PutBack(NotAsRecorded(desktop_, now, std::nullopt), width, height, width_, height_, width_mm_, height_mm_, true);
}

Status ScreenConfig::PutBack(const std::vector<const Crtc*>& back, int width, int height, int target_width,
                             int target_height, int width_mm, int height_mm, bool size_anyway) {
    const Status refused{DDERR_GENERIC, "could not give the desktop its display mode back"};
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return refused;
    XGrabServer(display_);
    bool ok = true;
    // A CRTC may only be set to a mode that fits the screen: the screen first grows to hold both
    // the current configuration and the one going back, and takes its final size at the end.
    const int grow_width = std::max(width, target_width);
    const int grow_height = std::max(height, target_height);
    if (grow_width != width || grow_height != height)
        XRRSetScreenSize(display_, root_, grow_width, grow_height, width_mm, height_mm);
    for (const Crtc* crtc : back) {
        std::vector<RROutput> outputs(crtc->outputs.begin(), crtc->outputs.end());
        const int status =
            XRRSetCrtcConfig(display_, resources.get(), crtc->id, CurrentTime, crtc->x, crtc->y, crtc->mode,
                             crtc->rotation, outputs.empty() ? nullptr : outputs.data(), static_cast<int>(outputs.size()));
        if (status != RRSetConfigSuccess) ok = false;
    }
    if (size_anyway || grow_width != target_width || grow_height != target_height)
        XRRSetScreenSize(display_, root_, target_width, target_height, width_mm, height_mm);
    XUngrabServer(display_);
    XSync(display_, False);
    return ok ? Status{} : refused;
}

// Lets go of the connection without closing it, as it is the caller's. The recorded sizes stay
// behind unused, since a null display_ stops the other public methods until the next Record.
void ScreenConfig::Forget() {
    display_ = nullptr;
    desktop_.clear();
    taken_.reset();
    leaving_noted_ = false;
    screen_change_event_ = -1;
}
