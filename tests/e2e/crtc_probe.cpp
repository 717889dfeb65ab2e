// XRandR queries and sets on each output's CRTC, for the tests of servers with several outputs.
#include "crtc_probe.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// Xlib's default handler ends the process on a refused request. With this one the failed call
// returns null or an error status, which the methods below turn into exceptions.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

using Resources = std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)>;

// Takes the configuration the server already holds, without making it probe the monitors again.
Resources ResourcesOf(Display* display, Window root) {
    Resources resources(XRRGetScreenResourcesCurrent(display, root), XRRFreeScreenResources);
    if (!resources) throw std::runtime_error("the X server lists no screen resources");
    return resources;
}

// The output's id and info by name; the info is the caller's to free.
XRROutputInfo* FindOutput(Display* display, XRRScreenResources* resources, const std::string& name, RROutput& id) {
    // Entries that don't match are freed on the way. `id` is written only on a match, and since a
    // miss throws, the result is never null.
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (info && name == info->name) {
            id = resources->outputs[i];
            return info;
        }
        if (info) XRRFreeOutputInfo(info);
    }
    throw std::runtime_error("the X server has no output " + name);
}

}  // namespace

// Gives, for example, "DUMMY1 on CRTC 64 at 640x480+640+0". Tests compare these strings, so a
// changed CRTC shows as well as a changed place or size.
std::string Describe(const OutputCrtc& output) {
    return output.output + " on CRTC " + std::to_string(output.crtc) + " at " + std::to_string(output.width) + "x" +
           std::to_string(output.height) + "+" + std::to_string(output.x) + "+" + std::to_string(output.y);
}

CrtcProbe::CrtcProbe(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) throw std::runtime_error("cannot connect to X display " + display_name);
    // The handler is one for the whole process, so it covers its other X connections too.
    XSetErrorHandler(IgnoreXError);
    root_ = DefaultRootWindow(display_);
    int event_base, error_base;
    if (!XRRQueryExtension(display_, &event_base, &error_base)) {
        // The destructor doesn't run when the constructor throws, so the connection is closed by
        // hand.
        XCloseDisplay(display_);
        throw std::runtime_error("the X server has no RANDR extension");
    }
}

CrtcProbe::~CrtcProbe() { XCloseDisplay(display_); }

OutputCrtc CrtcProbe::Output(const std::string& name) {
    Resources resources = ResourcesOf(display_, root_);
    RROutput id = 0;
    XRROutputInfo* info = FindOutput(display_, resources.get(), name, id);
    OutputCrtc found;
    found.output = name;
    found.crtc = info->crtc;
    XRRFreeOutputInfo(info);
    if (!found.crtc) throw std::runtime_error("the output " + name + " has no CRTC");
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources.get(), found.crtc);
    if (!crtc) throw std::runtime_error("the CRTC of " + name + " can't be read");
    found.x = crtc->x;
    found.y = crtc->y;
    // The size comes from the mode list, so it is the mode's own, before any rotation. With no
    // mode set nothing matches and it stays 0x0.
    for (int i = 0; i < resources->nmode; ++i) {
        if (resources->modes[i].id != crtc->mode) continue;
        found.width = static_cast<int>(resources->modes[i].width);
        found.height = static_cast<int>(resources->modes[i].height);
    }
    XRRFreeCrtcInfo(crtc);
    return found;
}

CrtcRamp CrtcProbe::Gamma(unsigned long crtc) { return ReadCrtcRamp(display_, crtc); }

void CrtcProbe::SetGamma(unsigned long crtc, const CrtcRamp& ramp) { WriteCrtcRamp(display_, crtc, ramp); }

void CrtcProbe::SetMode(const std::string& output, int width, int height) {
    // Read anew for each call: the set below carries this configuration's timestamp, and the
    // server refuses one that is out of date.
    Resources resources = ResourcesOf(display_, root_);
    RROutput id = 0;
    XRROutputInfo* info = FindOutput(display_, resources.get(), output, id);
    RRMode mode = 0;
    // The first fitting mode in the output's own order wins, so of two 800x600 modes with
    // different refresh rates the earlier listed is set.
    for (int m = 0; m < info->nmode && !mode; ++m)
        for (int i = 0; i < resources->nmode; ++i)
            if (resources->modes[i].id == info->modes[m] && static_cast<int>(resources->modes[i].width) == width &&
                static_cast<int>(resources->modes[i].height) == height)
                mode = info->modes[m];
    const RRCrtc crtc = info->crtc;
    XRRFreeOutputInfo(info);
    if (!mode || !crtc)
        throw std::runtime_error(output + " offers no " + std::to_string(width) + "x" + std::to_string(height) + " mode");
    XRRCrtcInfo* now = XRRGetCrtcInfo(display_, resources.get(), crtc);
    if (!now) throw std::runtime_error("the CRTC of " + output + " can't be read");
    // Place and rotation are carried over, and the CRTC is left driving this output alone. The
    // screen's size isn't touched, so a mode reaching past its edge is refused.
    const Status status =
        XRRSetCrtcConfig(display_, resources.get(), crtc, CurrentTime, now->x, now->y, mode, now->rotation, &id, 1);
    XRRFreeCrtcInfo(now);
    XSync(display_, False);
    if (status != RRSetConfigSuccess) throw std::runtime_error("the X server refused the mode for " + output);
}
