// Scarce resources beside the real program on a private Xorg with the dummy driver: too few file
// descriptors to open the display, and too little address space for a large backdrop. Each ends
// with the program's own report naming the cause, status 1, and the desktop given back by the
// program itself, not by its watcher.
#include <gtest/gtest.h>
#include "bmp_fixtures.h"
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "desktop_state.h"
#include "process.h"
#include "program_on_xorg.h"

namespace {

// A shell script that runs the program under prlimit with these limits.
std::string WriteLimitedLauncher(const TempDir& directory, const std::string& program, const std::string& limits) {
    const std::string path = directory.File("launch");
    std::ofstream(path) << "#!/bin/sh\nexec prlimit " << limits << " '" << program << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

struct Scarcity {
    const char* name;
    // prlimit's options.
    const char* limits;
    // A backdrop of this size beside the program; the built one when 0.
    int backdrop_side;
    // The report's number in hexadecimal, and what it must say after it.
    const char* code;
    const char* report;
    // A line standard error must hold before the report, where not null.
    const char* notice = nullptr;
};

void PrintTo(const Scarcity& scarcity, std::ostream* out) { *out << scarcity.name; }

class ScarceResource : public ProgramOnXorg, public ::testing::WithParamInterface<Scarcity> {
protected:
    void SetUp() override {
        // A watcher whose program has gone comes to the test, not to init.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ProgramOnXorg::SetUp();
    }
};

TEST_P(ScarceResource, IsReportedByNameAndTheDesktopGivenBack) {
    const Scarcity& scarcity = GetParam();
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtimes need room of their own that these limits take away: AddressSanitizer
    // reserves terabytes of shadow address space at the start, and UndefinedBehaviorSanitizer opens
    // files to check dynamic types and to write its reports. The plain build runs these.
    GTEST_SKIP() << "limits that leave a sanitized program's runtime no room of its own";
#endif
    TempDir install;
    CopyExecutable(VARNOK_BIN, install.File("varnok"));
    if (scarcity.backdrop_side > 0) {
        BmpImage picture(scarcity.backdrop_side, scarcity.backdrop_side);
        BmpLayout layout;
        layout.bits = 32;
        WriteBytes(install.File("BackDrop.bmp"), EncodeBmp(picture, layout));
    } else {
        std::filesystem::copy_file(BACKDROP_BMP, install.File("BackDrop.bmp"));
    }
    Start(WriteLimitedLauncher(install, install.File("varnok"), scarcity.limits));
    // The report goes to standard error first; its box, where one can show, waits for an answer,
    // which an end signal gives.
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        return program_->Stderr().find("varnok: error") != std::string::npos || !program_->Running();
    })) << "no report: " << program_->Stderr();
    if (program_->Running()) program_->Signal(SIGTERM);
    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    const std::string report = program_->Stderr();
    EXPECT_TRUE(std::regex_search(report, std::regex(std::string("varnok: error -?[0-9]+ \\(0x") + scarcity.code +
                                                     "\\): " + scarcity.report)))
        << report;
    if (scarcity.notice) {
        std::smatch notice;
        EXPECT_TRUE(std::regex_search(report, notice, std::regex(std::string("varnok: ") + scarcity.notice + "\n")) &&
                    static_cast<std::size_t>(notice.position(0)) < report.find("varnok: error"))
            << report;
    }
    for (const char* misleading : {"terminate called", "lost the connection", "no X11 or Wayland display",
                                   "without giving the display back", "another machine"})
        EXPECT_EQ(report.find(misleading), std::string::npos) << "the report says \"" << misleading << "\": " << report;
    EXPECT_TRUE(DesktopIsBack()) << "after the program";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ScarceResource,
    ::testing::Values(
        // Too few to open the display's connection, or too few left for the backdrop after it.
        // (Fewer still, and the dynamic loader can't open the program's libraries, before any of it runs.)
        Scarcity{"six_descriptors", "--nofile=6", 0, "80004005", "could not open the display: too many open files"},
        Scarcity{"seven_descriptors", "--nofile=7", 0, "[0-9A-F]{8}", ".*[Tt]oo many open files"},
        // A 4096 x 4096 backdrop, 64 MiB, whose file or whose decoded picture does not fit.
        Scarcity{"room_to_read_not_to_decode", "--as=200000000", 4096,
                 "8007000E", "could not load the backdrop '.*BackDrop\\.bmp': there is not enough memory to decode it"},
        Scarcity{"no_room_to_read", "--as=120000000", 4096,
                 "8007000E", "could not load the backdrop '.*BackDrop\\.bmp': there is not enough memory to read it"},
        Scarcity{"less_room_still", "--as=80000000", 4096,
                 "8007000E", "could not load the backdrop '.*BackDrop\\.bmp': there is not enough memory to read it"},
        // Room for the program, not for the frames' shared memory as well: the flip is refused in
        // the program's own words, then the backdrop has no room either (to read, or, with a few
        // more libraries loaded, to decode).
        Scarcity{"no_room_for_the_frames", "--as=60000000", 0,
                 "8007000E", "could not load the backdrop '.*BackDrop\\.bmp': there is not enough memory to (read|decode) it",
                 "frames are shown unpaced: could not map shared memory for the frames: Cannot allocate memory"}),
    [](const ::testing::TestParamInfo<Scarcity>& info) { return std::string(info.param.name); });

}  // namespace
