// A wait with a bound: a deadline fixed when the wait begins, and a wait for a descriptor to have
// something to read before it passes. A signal that cuts the wait short restarts it for the time
// that is left, so no caught signal ends a wait early and none makes it longer than its bound.
//
// LIMITATIONS: one descriptor, read side only. The clock is the monotonic one: the wall clock's
// steps don't move a deadline. An end signal that must end the wait at once has to do so from
// its handler (as the display's bounded open does), since the wait goes on after it.
#pragma once

#include <chrono>

class Deadline {
public:
    // The bound counts from now.
    explicit Deadline(std::chrono::nanoseconds bound);
    bool Passed() const;
    // The time until it passes; zero once it has.
    std::chrono::nanoseconds Left() const;

private:
    std::chrono::steady_clock::time_point at_;
};

// Waits until fd has something to read (or has hung up or failed: a read then says which), or the
// deadline passes; it looks at fd once even when the deadline has passed already. 1: readable,
// 0: the deadline passed first, -1: the wait itself failed (errno says why).
int WaitReadable(int fd, const Deadline& deadline);
