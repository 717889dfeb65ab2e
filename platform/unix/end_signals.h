// The end signals (SIGINT, SIGTERM, SIGHUP): caught, they ask the program to end the way a click
// does, which the event pump sees. SIGPIPE is ignored, so that a write to a connection the other
// side has closed fails instead of killing the process.
//
// LIMITATIONS: a process forked while a BoxChild guard stands (SDL's message box, which holds the
// program's X connection and windows while it runs) ends with the program however the program
// ends, and at once on an end signal; only one such guard at a time.
#pragma once

void CatchEndSignals();
// Whether an end signal has come since the last call; clears it.
bool TakeEndRequest();
// Whether an end signal has come, without clearing it.
bool EndRequested();

// While it stands, an end signal ends the process at once, with status 0 as at a click: for a wait
// in the toolkit that may never end (a window manager that never maps the window), while nothing of
// the desktop's has been changed yet, so that there is nothing to give back. One at a time.
class EndAtOnce {
public:
    EndAtOnce();
    ~EndAtOnce();
    EndAtOnce(const EndAtOnce&) = delete;
    EndAtOnce& operator=(const EndAtOnce&) = delete;
};

// While it stands, a process forked by this one ends with it, and is killed by an end signal.
class BoxChild {
public:
    BoxChild();
    ~BoxChild();
    BoxChild(const BoxChild&) = delete;
    BoxChild& operator=(const BoxChild&) = delete;
    // Whether the box's process has been forked yet; from any thread.
    bool Forked() const;
};
