// The bounded wait for a readable descriptor, on ppoll so that the time left is kept to the
// nanosecond across restarts.
#include "platform/unix/bounded_wait.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

Deadline::Deadline(std::chrono::nanoseconds bound) : at_(std::chrono::steady_clock::now() + bound) {}

bool Deadline::Passed() const { return std::chrono::steady_clock::now() >= at_; }

std::chrono::nanoseconds Deadline::Left() const {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(at_ - std::chrono::steady_clock::now());
    return left > std::chrono::nanoseconds::zero() ? left : std::chrono::nanoseconds::zero();
}

int WaitReadable(int fd, const Deadline& deadline) {
    for (;;) {
        const auto left = deadline.Left();
        const timespec limit{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        pollfd readable{fd, POLLIN, 0};
        const int ready = ppoll(&readable, 1, &limit, nullptr);
        // A caught signal asks for nothing here: whoever waits looks at it after the wait.
        if (ready < 0 && errno == EINTR) continue;
        return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
    }
}
