// The claim as a lock file in the runtime folder.
#include "platform/unix/lock_file_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The lock file for the display in the runtime folder runtime; empty where there is none.
std::string PathFor(const char* runtime, std::string display) {
    if (!runtime || !*runtime) return "";
    if (const auto slash = display.rfind('/'); slash != std::string::npos) display = display.substr(slash + 1);
    return std::string(runtime) + "/varnok-" + display + ".lock";
}

}  // namespace

bool LockFileClaim::Claim() {
    if (lock_ >= 0) return true;
    const std::string path = PathFor(std::getenv("XDG_RUNTIME_DIR"), display_);
    if (path.empty()) return true;
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A lock that can't be had at all can't tell either.
    if (file < 0) return true;
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        close(file);
        return false;
    }
    lock_ = file;
    return true;
}

void LockFileClaim::Release() {
    if (lock_ < 0) return;
    close(lock_);
    lock_ = -1;
}
