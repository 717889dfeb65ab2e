// The layer's report of a broken X connection, made in a child of the test on a real Xorg with the
// dummy driver: the server gone, and the connection given up by Xlib for lack of memory, which
// must be reported as such and not as a connection the server closed.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include "platform/x11/xlib.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/connection.h"
#include "x_server.h"

namespace {

enum class Break { ServerKilled, NoRoomForAReply };

struct LossCase {
    const char* name;
    Break how;
    // What standard error must say, the report's numbers included.
    const char* report;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

// The address space the process has mapped now, in bytes.
rlim_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoul(line.substr(7))) * 1024;
    return 0;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

class LostConnection : public ::testing::TestWithParam<LossCase> {
protected:
    void SetUp() override { ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_CONF)); }

    std::unique_ptr<XServer> server_;
};

TEST_P(LostConnection, IsReportedWithItsCauseAndEndsWithStatusOne) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's allocator ends the process itself when memory runs out.
    if (GetParam().how == Break::NoRoomForAReply) GTEST_SKIP() << "AddressSanitizer ends the process on a refused allocation";
#endif
    int errors[2], ready[2], go[2];
    ASSERT_EQ(pipe(errors), 0);
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(errors[1], 2);
        close(errors[0]);
        close(ready[0]);
        close(go[1]);
        OnLostXConnection(ReportLostXConnection);
        Display* display = XOpenDisplay(server_->DisplayName().c_str());
        if (!display) _exit(3);
        XSync(display, False);
        if (GetParam().how == Break::ServerKilled) {
            // Connected: the server goes now.
            char byte = 0;
            (void)!write(ready[1], "x", 1);
            (void)!read(go[0], &byte, 1);
        } else {
            // A reply of the whole screen's pixels (3 MB) where only half a megabyte is left.
            const rlimit limit{MappedBytes() + 512 * 1024, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        }
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1024, 768, AllPlanes, ZPixmap);
        XSync(display, False);
        _exit(image ? 5 : 6);
    }
    close(errors[1]);
    close(ready[1]);
    close(go[0]);
    if (GetParam().how == Break::ServerKilled) {
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child did not connect";
        server_->Kill();
        (void)!write(go[1], "x", 1);
    }
    close(go[1]);
    close(ready[0]);
    const std::string report = ReadAll(errors[0]);
    close(errors[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << ": " << report;
    EXPECT_NE(report.find(std::string("varnok: ") + GetParam().report + server_->DisplayName()), std::string::npos)
        << report;
}

INSTANTIATE_TEST_SUITE_P(
    Xlib, LostConnection,
    ::testing::Values(LossCase{"server_killed", Break::ServerKilled,
                               "error -2147467259 (0x80004005): lost the connection to the X server of display "},
                      LossCase{"no_room_for_a_reply", Break::NoRoomForAReply,
                               "error -2147024882 (0x8007000E): ran out of memory talking to the X server of display "}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
