// The fork of a helper process and the split of its socket pair between the two sides.
#include "platform/unix/helper_process.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

HelperProcess StartHelperProcess(const std::function<void(int fd, pid_t program)>& serve) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return HelperProcess{};
    // The copy must not write out what the program has buffered.
    std::fflush(nullptr);
    const pid_t program = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        serve(fds[1], program);
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return HelperProcess{};
    }
    return HelperProcess{pid, fds[0]};
}
