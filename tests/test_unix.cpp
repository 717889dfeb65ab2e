// The process-level parts that need no display: the bounded wait.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/unix/bounded_wait.h"

namespace {

using namespace std::chrono_literals;

TEST(BoundedWait, LooksOnceEvenPastItsDeadline) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const Deadline passed(0ns);
    EXPECT_EQ(WaitReadable(ends[0], passed), 0) << "nothing to read yet";
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    EXPECT_EQ(WaitReadable(ends[0], passed), 1) << "a byte waiting";
    char byte = 0;
    ASSERT_EQ(read(ends[0], &byte, 1), 1);
    // The other end closed is something to read: the read says it is the end.
    close(ends[1]);
    EXPECT_EQ(WaitReadable(ends[0], passed), 1) << "the other end closed";
    close(ends[0]);
    EXPECT_EQ(WaitReadable(ends[0], passed), 1) << "a descriptor closed is looked at and found invalid";
}

volatile sig_atomic_t g_signals_caught = 0;
void CountSignal(int) { g_signals_caught = g_signals_caught + 1; }

// A signal caught while waiting (an end signal's handler, say) does not end the wait: the byte
// written after it is what ends it.
TEST(BoundedWait, GoesOnAfterACaughtSignal) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    struct sigaction counting {}, previous {};
    counting.sa_handler = CountSignal;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);
    g_signals_caught = 0;
    const pthread_t waiting = pthread_self();
    std::thread interrupter([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(20ms);
            pthread_kill(waiting, SIGUSR1);
        }
        std::this_thread::sleep_for(20ms);
        (void)!write(ends[1], "x", 1);
    });
    const int ready = WaitReadable(ends[0], Deadline(30s));
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(g_signals_caught, 3);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
