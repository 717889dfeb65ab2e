// The process-level parts that need no display: the bounded wait, and the reports that name a
// display, made in a child of the test with no display named at all.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "platform/unix/bounded_wait.h"
#include "platform/unix/display_open.h"
#include "platform/unix/library_stop.h"
#include "platform/unix/report.h"
#include "platform/wayland/connection.h"
#include "platform/x11/connection.h"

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

struct UnnamedReport {
    const char* name;
    // Runs in the child and ends it.
    void (*report)();
    // All the child writes on standard error.
    const char* says;
};

void PrintTo(const UnnamedReport& c, std::ostream* out) { *out << c.name; }

class WithoutADisplayName : public ::testing::TestWithParam<UnnamedReport> {};

// Where no display is named (DISPLAY and WAYLAND_DISPLAY unset, or Xlib not saying), the report
// speaks of the display without a name: no "display :" or "compositor :" with nothing between.
TEST_P(WithoutADisplayName, TheReportLeavesTheNameOut) {
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(errors[1], 2);
        close(errors[0]);
        close(errors[1]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        GetParam().report();
        _exit(99);
    }
    close(errors[1]);
    std::string said;
    char chunk[512];
    for (ssize_t got; (got = read(errors[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(got));
    close(errors[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(said, GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, WithoutADisplayName,
    ::testing::Values(
        UnnamedReport{"x_server_lost", [] { ReportLostXConnection(nullptr, false); },
                      "varnok: error -2147467259 (0x80004005): lost the connection to the X server: the server has "
                      "ended or closed the connection\n"},
        UnnamedReport{"x_server_out_of_memory", [] { ReportLostXConnection(nullptr, true); },
                      "varnok: error -2147024882 (0x8007000E): ran out of memory talking to the X server: the "
                      "connection to it could not go on\n"},
        UnnamedReport{"x_server_unreachable",
                      [] {
                          XConnection connection;
                          const Status opened = connection.Open();
                          WriteReport(ErrorNumbers(opened.code), opened.text);
                          _exit(1);
                      },
                      "varnok: error -2147467259 (0x80004005): could not connect to the X server\n"},
        UnnamedReport{"compositor_lost", [] { ReportLostWaylandConnection(); },
                      "varnok: error -2147467259 (0x80004005): lost the connection to the Wayland compositor: the "
                      "compositor has ended or closed the connection\n"},
        UnnamedReport{"open_ended_by_a_signal",
                      [] {
                          BeginOpeningDisplay(20);
                          EndIfOpeningDisplay();
                      },
                      "varnok: error -2147467259 (0x80004005): could not open the display: ended by a signal while "
                      "waiting for the X server to answer\n"},
        UnnamedReport{"open_short_of_memory",
                      [] {
                          ReportLibraryStops(std::getenv("DISPLAY"));
                          BeginOpeningDisplay(20);
                          // As a std::bad_alloc that nothing catches ends in std::terminate.
                          try {
                              throw std::bad_alloc();
                          } catch (...) {
                              std::terminate();
                          }
                      },
                      "varnok: error -2147024882 (0x8007000E): could not open the display: there is not enough "
                      "memory\n"}),
    [](const ::testing::TestParamInfo<UnnamedReport>& info) { return std::string(info.param.name); });

}  // namespace
