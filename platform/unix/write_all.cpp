// Whole writes at an offset.
#include "platform/unix/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string WriteAllAt(int fd, const void* data, std::size_t size, off_t offset, WriteAtFunction write_at) {
    if (!write_at) write_at = pwrite;
    const auto* from = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write_at(fd, from + written, size - written, offset + static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        // Nothing written and no error: errno still holds whatever an earlier call left there.
        if (n == 0) return "the file took no more of it after " + std::to_string(written) + " of " + std::to_string(size) + " bytes";
        written += static_cast<std::size_t>(n);
    }
    return {};
}
