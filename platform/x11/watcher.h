// A small process of the program's own that keeps the desktop's mode and gamma ramps as it found
// them and puts them back if the program ends without doing so itself: killed outright, crashed, or
// cut off from the X server. Then it also removes any shared memory the program had made and not
// yet marked for removal.
//
// LIMITATIONS: it must be started while the process has a single thread (before SDL starts), since
// it runs on in the forked copy without exec. It sees the program end only when the program's end
// of the pipe closes (or its parent changes); a process that keeps running but stops drawing is
// none of its business. With the X server itself gone there is nothing to put back and it just ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>

class DesktopWatcher {
public:
    DesktopWatcher() = default;
    DesktopWatcher(const DesktopWatcher&) = delete;
    DesktopWatcher& operator=(const DesktopWatcher&) = delete;
    ~DesktopWatcher();

    // Forks the watcher, which opens its own X connection and records the desktop. Quietly does
    // nothing when it can't: the program then runs unwatched, as before.
    void Start();
    // To be said before the program first changes the screen's mode, or sets a ramp on this CRTC.
    // The first waits (bounded) until the watcher has recorded the desktop.
    void WillChangeMode();
    void WillSetRamp(unsigned long crtc);
    // The mode the program said it would change is on this CRTC now (0: on none): only that CRTC,
    // and the screen's size where the change made it so, go back.
    void Held(unsigned long crtc);
    // To be said before the program takes the screen again after a loss: the watcher records the
    // desktop afresh, as the user may have changed it meanwhile, and what it puts back is that.
    // Waits (bounded) until it has; a watcher that doesn't answer is sent away.
    void RecordAfresh();
    // The program has let the screen go and given back everything it changed: until it says it
    // will change something again, the watcher puts nothing back, so that what the user changes
    // meanwhile stands.
    void LetGo();
    // The program has given the desktop back itself: the watcher ends without touching anything.
    // Waits briefly for it, so that no watcher outlives an orderly end.
    void GivenBack();

private:
    bool Ready();
    void Send(const unsigned char* bytes, std::size_t size);

    int fd_ = -1;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool mode_said_ = false;
    std::set<unsigned long> crtcs_said_;
};
