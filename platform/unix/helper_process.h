// Forking one of the program's small helper processes (the watcher, the font lookup): joined to the
// program by a Unix socket pair, so that neither side can die of SIGPIPE, each side keeping only
// its own end. What the helper does is the caller's; the fork is the same for each.
//
// LIMITATIONS: the helper runs on in the forked copy without exec, so it must be started while the
// process has a single thread. Both ends are close-on-exec. Nothing is reaped here.
#pragma once

#include <sys/types.h>

#include <functional>

struct HelperProcess {
    // -1 where the socket pair or the fork could not be made; nothing is left open then.
    pid_t pid = -1;
    // The program's end of the socket pair.
    int fd = -1;
};

// Forks a helper that runs serve(its end of the pair, the program's pid), which is not to return
// (the helper ends with _exit(0) if it does). What the program has buffered is written out first,
// so that the copy can't write it again.
HelperProcess StartHelperProcess(const std::function<void(int fd, pid_t program)>& serve);
