// Scarce resources beside the real program on a private Xorg with the dummy driver: too few file
// descriptors to open the display, and too little address space for the program, a large backdrop
// or fontconfig. Each ends with the program's own report naming the cause, status 1, and the
// desktop given back by the program itself, not by its watcher; never with a signal.
#include <gtest/gtest.h>
#include "bmp_fixtures.h"
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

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

// The system's fontconfig configuration with a cache folder of the test's own first, which is where
// fontconfig writes any cache it makes: a program that has it write caches while short of memory
// loses fonts there, not in the machine's own caches.
std::string WriteOwnCacheFontConfiguration(const TempDir& directory) {
    const std::string cache = directory.File("font-cache");
    std::filesystem::create_directory(cache);
    const std::string path = directory.File("own-cache-fonts.conf");
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<cachedir>" << cache
                        << "</cachedir>\n<include>/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
    return path;
}

// How many fonts fontconfig lists with this configuration.
int FontsListed(const std::string& configuration) {
    const std::string command = "FONTCONFIG_FILE='" + configuration + "' fc-list 2>/dev/null";
    int count = -1;
    if (FILE* list = popen(command.c_str(), "r")) {
        count = 0;
        for (int c; (c = std::fgetc(list)) != EOF;) count += c == '\n';
        pclose(list);
    }
    return count;
}

// Fontconfig's configuration nested a million elements deep: reading it takes far more memory than
// the program itself, so that only fontconfig runs out.
std::string WriteDeepFontConfiguration(const TempDir& directory, const std::string& base) {
    const std::string path = directory.File("fonts.conf");
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<fontconfig>\n<include ignore_missing=\"yes\">" << base << "</include>\n";
    for (int depth = 0; depth < 1000000; ++depth) out << "<alias>";
    out << "\n</fontconfig>\n";
    return path;
}

// Each run gives the program this much address space, in bytes: a scan over a range, since where
// the memory runs out, and how, moves with the build and the libraries.
std::vector<std::string> AddressSpaces(double from_mb, double to_mb, double step_mb) {
    std::vector<std::string> limits;
    for (double mb = from_mb; mb <= to_mb + 1e-9; mb += step_mb)
        limits.push_back("--as=" + std::to_string(static_cast<long long>(mb * 1e6)));
    return limits;
}

struct Scarcity {
    const char* name;
    // prlimit's options, one run for each: every run must end the same way.
    std::vector<std::string> limits;
    // A backdrop of this size beside the program; the built one when 0.
    int backdrop_side;
    // The report's number in hexadecimal, and what it must say after it.
    const char* code;
    const char* report;
    // A line standard error must hold before the report in one run at least, where not null.
    const char* notice = nullptr;
    // Where true, a run may instead have room enough: the program then shows its frames, and ends
    // as usual at SIGTERM.
    bool may_run = false;
    // Fontconfig reads the deep configuration instead of the system's.
    bool deep_font_configuration = false;
};

void PrintTo(const Scarcity& scarcity, std::ostream* out) { *out << scarcity.name; }

// The memory reports of the program's own, whichever part ran out.
constexpr const char* kAnyMemoryReport = ".*(not enough memory|ran out of memory).*";

class ScarceResource : public ProgramOnXorg, public ::testing::WithParamInterface<Scarcity> {
protected:
    void SetUp() override {
        // A watcher whose program has gone comes to the test, not to init.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ProgramOnXorg::SetUp();
    }

    // One run under these limits; whether the notice showed before the report.
    bool RunUnder(const Scarcity& scarcity, const TempDir& install, const std::string& limits,
                  const std::vector<std::string>& environment) {
        SCOPED_TRACE(limits);
        // The last run's report must not stand for this one's before the new process replaces it.
        std::filesystem::remove(output_.File("stderr.txt"));
        Start(WriteLimitedLauncher(install, install.File("varnok"), limits), "/", environment);
        // The report goes to standard error first; its box, where one can show, waits for an
        // answer, which an end signal gives. With room enough the program shows frames instead.
        bool frames = false;
        EXPECT_TRUE(WaitUntil(kLimit, [&] {
            if (program_->Stderr().find("varnok: error") != std::string::npos || !program_->Running()) return true;
            if (!scarcity.may_run) return false;
            const RgbImage screen = Screen();
            frames = screen.Width() == kWidth &&
                     InkPixels(screen, Backdrop(), status_ink_, 0, kLineY[3], kTextRight, kLineY[4] - kLineY[3]) >= kInkSeen;
            return frames;
        })) << "neither a report nor frames: " << program_->Stderr();
        if (program_->Running()) program_->Signal(SIGTERM);
        auto status = program_->WaitForExit(kLimit);
        EXPECT_TRUE(status) << "the program still runs";
        if (!status) return false;
        const std::string report = program_->Stderr();
        for (const char* misleading : {"terminate called", "lost the connection", "no X11 or Wayland display",
                                       "without giving the display back", "another machine", "Out of memory"})
            EXPECT_EQ(report.find(misleading), std::string::npos) << "the report says \"" << misleading << "\": " << report;
        EXPECT_TRUE(DesktopIsBack()) << "after the program";
        if (frames && report.find("varnok: error") == std::string::npos) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status) << ": " << report;
            return false;
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status) << ": " << report;
        EXPECT_TRUE(std::regex_search(report, std::regex(std::string("varnok: error -?[0-9]+ \\(0x") + scarcity.code +
                                                         "\\): " + scarcity.report)))
            << report;
        if (!scarcity.notice) return false;
        std::smatch notice;
        return std::regex_search(report, notice, std::regex(std::string("varnok: ") + scarcity.notice + "\n")) &&
               static_cast<std::size_t>(notice.position(0)) < report.find("varnok: error");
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
    // Fontconfig, short of memory, wrote caches with the fonts it could not open left out, and every
    // program then found those fonts gone: none of the runs may lose any.
    const std::string fonts = WriteOwnCacheFontConfiguration(install);
    const int fonts_before = FontsListed(fonts);
    ASSERT_GT(fonts_before, 0) << "fc-list lists no fonts";
    std::vector<std::string> environment{
        "FONTCONFIG_FILE=" + (scarcity.deep_font_configuration ? WriteDeepFontConfiguration(install, fonts) : fonts)};
    bool notice_seen = false;
    for (const std::string& limits : scarcity.limits) {
        notice_seen = RunUnder(scarcity, install, limits, environment) || notice_seen;
        if (HasFailure()) break;
    }
    EXPECT_EQ(FontsListed(fonts), fonts_before) << "fontconfig's caches lost fonts";
    if (scarcity.notice && !HasFailure()) {
        EXPECT_TRUE(notice_seen) << "no run said: " << scarcity.notice;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ScarceResource,
    ::testing::Values(
        // Too few to open the display's connection, or too few left for the backdrop after it.
        // (Fewer still, and the dynamic loader can't open the program's libraries, before any of it runs.)
        Scarcity{"six_descriptors", {"--nofile=6"}, 0, "80004005", "could not open the display: too many open files"},
        Scarcity{"seven_descriptors", {"--nofile=7"}, 0, "[0-9A-F]{8}", ".*[Tt]oo many open files"},
        // A 4096 x 4096 backdrop, 64 MiB, whose file or whose decoded picture does not fit. (Seen
        // here: reading fails from 35 to 101 MB, decoding from 102 to 168; above, it is shown.)
        Scarcity{"room_to_read_not_to_decode", AddressSpaces(120, 150, 15), 4096,
                 "8007000E", "could not load the backdrop '.*BackDrop\\.bmp': there is not enough memory to decode it"},
        Scarcity{"no_room_to_read", AddressSpaces(50, 90, 20), 4096,
                 "8007000E", "could not load the backdrop '.*BackDrop\\.bmp': there is not enough memory to read it"},
        // Barely room to start, in steps finer than any one part needs (seen here, a build of
        // RelWithDebInfo: below 31 MB the dynamic loader can't map the libraries; by 37 the program
        // runs): the libraries run out inside the display's opening, glibc's assert and GLib abort
        // for want of memory, SDL's conversions fail, the frames' shared memory is refused. Each
        // is the program's own report of memory, never a signal or a library's last words.
        Scarcity{"barely_room_to_start", AddressSpaces(31, 37, 0.25), 0, "8007000E", kAnyMemoryReport,
                 "frames are shown unpaced: could not map shared memory for the frames: Cannot allocate memory",
                 true},
        // Room for the program, not for fontconfig as well, which crashed reading its configuration
        // in the program's own address space; in a process of its own it has room there.
        Scarcity{"room_for_the_program_not_for_fontconfig_beside_it", AddressSpaces(40, 56, 2), 0, "8007000E",
                 kAnyMemoryReport, nullptr, true},
        // Room for the program and the usual fonts, not for a configuration of fontconfig's that
        // takes hundreds of megabytes to read: the lookup's failure says so.
        Scarcity{"no_room_for_fontconfig", AddressSpaces(100, 200, 100), 0, "8007000E",
                 "could not look up the font \"Verdana\": there was not enough memory for fontconfig", nullptr, false,
                 true}),
    [](const ::testing::TestParamInfo<Scarcity>& info) { return std::string(info.param.name); });

}  // namespace
