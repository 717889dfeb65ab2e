// Looking for a shortage of file descriptors by trying to open a few, as the display's libraries
// would.
#include "platform/unix/descriptors.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// What opening the display takes at once: the connection's socket and the toolkit's own around
// it. The libraries close theirs when they fail, so a shortage is seen only by asking for as many.
constexpr int kDisplayNeeds = 4;

}  // namespace

std::string DescriptorShortage() {
    int opened[kDisplayNeeds];
    int count = 0;
    int error = 0;
    while (count < kDisplayNeeds) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            break;
        }
        opened[count++] = fd;
    }
    while (count > 0) close(opened[--count]);
    if (error == ENFILE) return "too many open files on the system";
    if (error != EMFILE) return {};
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return "too many open files (this process may have " + std::to_string(limit.rlim_cur) + " open at once)";
    return "too many open files";
}
