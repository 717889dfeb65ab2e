// The X connection of the layer's own and the error policy every X connection of the process shares.
#include "platform/x11/connection.h"

#include "platform/x11/xlib.h"

#include <unistd.h>

#include "platform/common/display_words.h"
#include "platform/unix/report.h"

namespace {

struct Counted {
    Display* display = nullptr;
    unsigned long errors = 0;
    unsigned long refusals = 0;
    unsigned char last_refusal = 0;
};
constexpr int kCounted = 8;
Counted g_counted[kCounted];

// Major opcodes are the server's, the same on every connection to it.
int g_randr_opcode = -1;
bool g_ignore_randr_elsewhere = false;
Display* g_toolkit = nullptr;
unsigned long g_toolkit_window = 0;
bool g_toolkit_window_gone = false;
XErrorHandler g_previous = nullptr;

Counted* CountedFor(Display* display) {
    for (Counted& counted : g_counted)
        if (display && counted.display == display) return &counted;
    return nullptr;
}

int Policy(Display* display, XErrorEvent* event) {
    if (Counted* counted = CountedFor(display)) {
        ++counted->errors;
        // Other errors on our connections (a window gone while its focus is asked about) mean only
        // that the answer is "no"; the caller sees that in the reply it got.
        if (event->request_code == g_randr_opcode && event->minor_code == X_RRSetCrtcGamma) {
            ++counted->refusals;
            counted->last_refusal = event->error_code;
        }
        return 0;
    }
    if (display == g_toolkit && g_toolkit_window) {
        if (event->resourceid == g_toolkit_window && (event->error_code == BadWindow || event->error_code == BadDrawable))
            g_toolkit_window_gone = true;
        // With its window gone the toolkit goes on asking about it, and about what it read from
        // the failed replies (a root window of garbage): the program only ends from here.
        if (g_toolkit_window_gone) return 0;
    }
    if (g_ignore_randr_elsewhere && g_randr_opcode >= 0 && event->request_code == g_randr_opcode) return 0;
    return g_previous ? g_previous(display, event) : 0;
}

void (*g_lost)(const char* display_name, bool out_of_memory) = nullptr;

int LostConnection(Display* display) {
    // Xlib hands every broken connection here alike; xcb underneath knows whether it gave up for
    // lack of memory (errno may say so too, but may be left over from any earlier failure).
    const bool out_of_memory = xcb_connection_has_error(XGetXCBConnection(display)) == XCB_CONN_CLOSED_MEM_INSUFFICIENT;
    if (g_lost) g_lost(DisplayString(display), out_of_memory);
    _exit(1);
}

}  // namespace

void InstallErrorPolicy() {
    XErrorHandler previous = XSetErrorHandler(Policy);
    if (previous != Policy) g_previous = previous;
}

void FilterErrorsOf(_XDisplay* display) {
    if (!display) return;
    int first_event = 0, first_error = 0, opcode = -1;
    if (XQueryExtension(display, "RANDR", &opcode, &first_event, &first_error)) g_randr_opcode = opcode;
    if (!CountedFor(display)) {
        for (Counted& counted : g_counted)
            if (!counted.display) {
                counted = Counted{display};
                break;
            }
    }
    InstallErrorPolicy();
}

void WatchToolkitWindow(_XDisplay* toolkit, unsigned long window) {
    g_toolkit = toolkit;
    g_toolkit_window = window;
    g_toolkit_window_gone = false;
    InstallErrorPolicy();
}

bool ToolkitWindowGone() { return g_toolkit_window_gone; }

void IgnoreRandrErrorsElsewhere() {
    g_ignore_randr_elsewhere = true;
    InstallErrorPolicy();
}

void ForgetErrorsOf(_XDisplay* display) {
    if (Counted* counted = CountedFor(display)) *counted = Counted{};
}

unsigned long ErrorsOf(_XDisplay* display) {
    const Counted* counted = CountedFor(display);
    return counted ? counted->errors : 0;
}

unsigned long GammaRefusalsOf(_XDisplay* display) {
    const Counted* counted = CountedFor(display);
    return counted ? counted->refusals : 0;
}

std::string LastGammaRefusalOf(_XDisplay* display) {
    const Counted* counted = CountedFor(display);
    if (!counted || counted->last_refusal == 0) return "the server gave no reason";
    char text[128] = {};
    XGetErrorText(display, counted->last_refusal, text, sizeof text);
    // An error Xlib has no words for is still named by its number.
    if (!text[0]) return "X error " + std::to_string(counted->last_refusal);
    return text;
}

void OnLostXConnection(void (*lost)(const char* display_name, bool out_of_memory)) {
    g_lost = lost;
    XSetIOErrorHandler(LostConnection);
}

void ReportLostXConnection(const char* display_name, bool out_of_memory) {
    // With memory short the report's own text may find none; the reason alone is still said.
    ReportAndEnd(
        out_of_memory ? DDERR_OUTOFMEMORY : DDERR_GENERIC,
        [&] {
            const std::string server = DisplayWords("the X server", " of display ", display_name);
            return out_of_memory ? "ran out of memory talking to " + server + ": the connection to it could not go on"
                                 : "lost the connection to " + server + ": the server has ended or closed the connection";
        },
        out_of_memory ? "varnok: ran out of memory talking to the X server\n"
                      : "varnok: lost the connection to the X server\n");
}

Status XConnection::Open() {
    Close();
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        return Status{DDERR_GENERIC, "could not connect to " + DisplayWords("the X server", " of display ", XDisplayName(nullptr))};
    }
    FilterErrorsOf(display_);
    return Status{};
}

void XConnection::Close() {
    if (!display_) return;
    ForgetErrorsOf(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
}

bool XConnection::HasRandr12() const {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return display_ && XRRQueryExtension(display_, &event_base, &error_base) &&
           XRRQueryVersion(display_, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
}
