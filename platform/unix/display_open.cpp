// The bound on opening the display: an alarm, and the reports written from signal handlers.
#include "platform/unix/display_open.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/platform.h"
#include "platform/common/display_words.h"
#include "platform/unix/report.h"

namespace {

volatile sig_atomic_t opening_display = 0;
// Both reports are built before the wait starts, because a signal handler must not allocate
// memory.
std::string signalled_while_opening;
std::string opening_timed_out;

void OnOpeningTimedOut(int) {
    if (opening_display) WriteAndEnd(opening_timed_out);
}

}  // namespace

void BeginOpeningDisplay(int seconds) {
    const char* display = std::getenv("DISPLAY");
    const std::string head =
        "varnok: " + ErrorNumbers(DDERR_GENERIC) + ": could not open " + DisplayWords("the display", " ", display) + ": ";
    signalled_while_opening = head + "ended by a signal while waiting for the X server to answer\n";
    opening_timed_out = head + "the X server accepted the connection but has not answered in " +
                        std::to_string(seconds) + " s\n";
    struct sigaction action {};
    action.sa_handler = OnOpeningTimedOut;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    // Set only after both strings are complete, so an end signal that arrives earlier finds 0 and
    // never reads a half-built report.
    opening_display = 1;
    // A bound of 0 arms no alarm, which leaves the wait unbounded.
    alarm(static_cast<unsigned>(seconds));
}

void EndOpeningDisplay() {
    // Cancelled before SIGALRM gets its default action back, since a late alarm would then kill
    // the process.
    alarm(0);
    opening_display = 0;
    signal(SIGALRM, SIG_DFL);
}

// Outside the opening this just returns, and the end signal's handler carries on.
void EndIfOpeningDisplay() {
    if (opening_display) WriteAndEnd(signalled_while_opening);
}

bool OpeningDisplay() { return opening_display != 0; }
