// The layer's own X connection and the process's one policy for Xlib's errors. Xlib reports a
// protocol error to one handler for the whole process, and by default ends the process: here,
// errors of our own connections are counted and never end anything (the caller sees the answer it
// got); XRandR errors of the toolkit's connection can be made harmless, and so can its errors for
// the program's window once another client has destroyed it; every other error goes on to the
// handler that was there before. A broken
// connection, ours or the toolkit's, goes to one function that ends the process.
//
// LIMITATIONS: the policy is process-wide, like Xlib's handler; the toolkit may put a handler of
// its own in place while it starts or stops, so InstallErrorPolicy is called again after those.
// At most eight connections are counted at once.
#pragma once

#include <string>

#include "display/platform.h"

struct _XDisplay;

class XConnection {
public:
    XConnection() = default;
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    ~XConnection() { Close(); }

    // Connects to the display that DISPLAY names, with its errors counted by the policy.
    Status Open();
    void Close();
    _XDisplay* Display() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }

    // Whether the server offers XRandR 1.2 or later (CRTCs, their modes and gamma ramps).
    bool HasRandr12() const;

private:
    _XDisplay* display_ = nullptr;
};

// Puts the policy in front of whatever handler is there now (SDL's, or Xlib's default); once is
// enough unless another handler has been put in place since.
void InstallErrorPolicy();
// Makes XRandR errors of every other connection of the process harmless: SDL asks about the CRTC
// of a monitor that has just been switched off and gets an error that Xlib's default handler would
// end the program for. Needs a connection of ours filtered first, to learn XRandR's opcode.
void IgnoreRandrErrorsElsewhere();
// The program's window on the toolkit's connection. Another client may destroy it at any time,
// and the toolkit's next request on it fails (BadWindow, BadDrawable), which Xlib's default
// handler would end the process for: such errors are noted instead, for the program to end its
// own way, and from then on no error of the toolkit's connection ends the process.
void WatchToolkitWindow(_XDisplay* toolkit, unsigned long window);
// Whether such an error has come since the window was watched.
bool ToolkitWindowGone();
// Counts the errors of a connection of ours instead of letting them end the process; installs the
// policy. ForgetErrorsOf before the connection closes.
void FilterErrorsOf(_XDisplay* display);
void ForgetErrorsOf(_XDisplay* display);
// Errors the policy has kept from that connection so far, of any request; and of those, the
// gamma sets it refused, with the last refusal's error named by the server (never empty: where
// none is known, it says so).
unsigned long ErrorsOf(_XDisplay* display);
unsigned long GammaRefusalsOf(_XDisplay* display);
std::string LastGammaRefusalOf(_XDisplay* display);

// Hands every broken X connection of the process (the server gone, the connection closed on it,
// or Xlib's own connection given up for lack of memory, then out_of_memory) to lost, with the
// display's name. lost must end the process; Xlib ends it if lost returns.
void OnLostXConnection(void (*lost)(const char* display_name, bool out_of_memory));
// What the program does then: the report on standard error alone (there is no message box to show
// without the connection, and the watcher puts the desktop back), and status 1.
[[noreturn]] void ReportLostXConnection(const char* display_name, bool out_of_memory);
