// Present's completion events of another client's window, read on the watch's own connection.
#include "present_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xpresent.h>
#include <poll.h>

#include <stdexcept>

PresentWatch::PresentWatch(const std::string& display_name, unsigned long window) : window_(window) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) throw std::runtime_error("cannot connect to X display " + display_name);
    int event_base = 0, error_base = 0, major = 1, minor = 2;
    if (!XPresentQueryExtension(display_, &present_opcode_, &event_base, &error_base) ||
        !XPresentQueryVersion(display_, &major, &minor)) {
        // The destructor does not run when a constructor throws, so the connection is closed here.
        XCloseDisplay(display_);
        throw std::runtime_error("the X server has no Present extension");
    }
    XPresentSelectInput(display_, window_, PresentCompleteNotifyMask);
    // The round trip makes the server handle the selection before the constructor returns, so
    // presents completed from then on are reported.
    XSync(display_, False);
}

PresentWatch::~PresentWatch() { XCloseDisplay(display_); }

std::vector<std::uint64_t> PresentWatch::CopiesFor(std::chrono::milliseconds time) {
    std::vector<std::uint64_t> mscs;
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        // Emptied before each poll, because events Xlib has already read into its queue no longer
        // make the socket readable.
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            // The event data is fetched last, so an event skipped here holds none that needs
            // freeing.
            if (event.type != GenericEvent || event.xcookie.extension != present_opcode_ ||
                !XGetEventData(display_, &event.xcookie))
                continue;
            const auto* complete = static_cast<const XPresentCompleteNotifyEvent*>(event.xcookie.data);
            // A notify-MSC request's completion shows no frame, and a skipped present none either.
            if (event.xcookie.evtype == PresentCompleteNotify && complete->kind == PresentCompleteKindPixmap &&
                complete->mode != PresentCompleteModeSkip && complete->window == window_)
                mscs.push_back(complete->msc);
            XFreeEventData(display_, &event.xcookie);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked after the queue is drained, so even a time of zero returns the completions
        // already waiting.
        if (left.count() <= 0) return mscs;
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        // The cast above drops the fraction: with 5.7 ms left it gives 5, and the poll may last 6,
        // past the deadline. A timeout or a signal just leads to another pass.
        poll(&connection, 1, static_cast<int>(left.count()) + 1);
    }
}
