// The backdrop's load path against every BMP variant of the fixture table: the good ones load with
// their own pixels at the size asked for, the bad ones are refused with the path and a reason, and
// without allocating more than the picture bound on the way.
#include <SDL.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bmp_fixtures.h"
#include "platform/sdl/bitmap.h"

namespace {

// What was asked of SDL's allocator while the meter runs. The layer's own buffer holds the file,
// whose size the test knows.
std::atomic<bool> metering{false};
std::atomic<std::size_t> asked_total{0};
std::atomic<std::size_t> asked_largest{0};
// SDL's allocator refuses requests of this many bytes or more, as one out of memory would.
std::atomic<std::size_t> refused_from{SIZE_MAX};

void Note(std::size_t size) {
    if (!metering) return;
    asked_total += size;
    std::size_t largest = asked_largest;
    while (size > largest && !asked_largest.compare_exchange_weak(largest, size)) {
    }
}

void* MeteredMalloc(std::size_t size) {
    Note(size);
    return size >= refused_from ? nullptr : std::malloc(size);
}
void* MeteredCalloc(std::size_t count, std::size_t size) {
    Note(count * size);
    return count * size >= refused_from ? nullptr : std::calloc(count, size);
}
void* MeteredRealloc(void* block, std::size_t size) {
    Note(size);
    return size >= refused_from ? nullptr : std::realloc(block, size);
}

struct Allocated {
    std::size_t total = 0;
    std::size_t largest = 0;
};

template <class Work>
Allocated Meter(Work&& work) {
    asked_total = 0;
    asked_largest = 0;
    metering = true;
    work();
    metering = false;
    return {asked_total, asked_largest};
}

constexpr std::size_t kBound = 64u << 20;
constexpr Uint32 kFormat = SDL_PIXELFORMAT_XRGB8888;
constexpr uid_t kNobody = 65534;

std::uint32_t PixelAt(const SDL_Surface* surface, int x, int y) {
    const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch;
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

int ChannelDistance(std::uint32_t a, std::uint32_t b) {
    int largest = 0;
    for (int shift : {0, 8, 16})
        largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return largest;
}

// Root reads a file without read permission anyway: the load runs in a child with nobody's rights,
// which sends back the status it got.
Status LoadAsNobody(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return Status{DDERR_GENERIC, "pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string reply = "setuid failed";
        if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
            SurfacePtr surface;
            const Status status = LoadBitmapFile(path, 640, 480, kFormat, surface);
            reply = std::to_string(status.code) + "\n" + status.text;
        }
        const ssize_t written = write(fds[1], reply.data(), reply.size());
        _exit(written == static_cast<ssize_t>(reply.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string reply;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    const std::size_t newline = reply.find('\n');
    if (newline == std::string::npos) return Status{DDERR_GENERIC, "the child said: " + reply};
    return Status{static_cast<std::int32_t>(std::stol(reply.substr(0, newline))), reply.substr(newline + 1)};
}

class Bitmaps : public testing::Test {
protected:
    static void SetUpTestSuite() {
        SDL_SetMemoryFunctions(MeteredMalloc, MeteredCalloc, MeteredRealloc, std::free);
    }

    void SetUp() override {
        char pattern[] = "/tmp/varnok-bitmaps-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // Open to the unprivileged user the unreadable case runs as.
        chmod(directory.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    // Each variant as BackDrop.bmp in a directory of its own.
    std::string Place(const BmpFixture& fixture) {
        const std::string folder = directory + "/" + fixture.name;
        std::filesystem::create_directory(folder);
        chmod(folder.c_str(), 0755);
        const std::string path = folder + "/BackDrop.bmp";
        PlaceBmpFixture(fixture, path);
        return path;
    }

    std::string directory;
};

TEST_F(Bitmaps, GoodVariantsLoadWithTheirOwnPixelsAtTheSizeAskedFor) {
    for (const BmpFixture& fixture : BmpFixtures()) {
        if (!fixture.loads) continue;
        SCOPED_TRACE(fixture.name);
        const std::string path = Place(fixture);
        const BmpImage& picture = fixture.picture;

        // At its own size the surface holds the file's pixels exactly.
        SurfacePtr surface;
        Status status = LoadBitmapFile(path, picture.width, picture.height, kFormat, surface);
        ASSERT_FALSE(status.Failed()) << status.text;
        ASSERT_EQ(surface->w, picture.width);
        ASSERT_EQ(surface->h, picture.height);
        int wrong = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (ChannelDistance(PixelAt(surface.get(), x, y), picture.At(x, y)) > fixture.tolerance && wrong++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << ") is " << std::hex << PixelAt(surface.get(), x, y) << " not "
                                  << picture.At(x, y);
        surface.reset();

        // Stretched to the screen, the middle of each of its pixels keeps that pixel's colour; a
        // picture stretched less than eight times over has no middle clear of its neighbours.
        if (picture.width * 8 > 640 || picture.height * 8 > 480) continue;
        surface.reset();
        status = LoadBitmapFile(path, 640, 480, kFormat, surface);
        ASSERT_FALSE(status.Failed()) << status.text;
        ASSERT_EQ(surface->w, 640);
        ASSERT_EQ(surface->h, 480);
        int off = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const int sx = (2 * x + 1) * 640 / (2 * picture.width);
                const int sy = (2 * y + 1) * 480 / (2 * picture.height);
                if (ChannelDistance(PixelAt(surface.get(), sx, sy), picture.At(x, y)) > 8 && off++ < 3)
                    ADD_FAILURE() << "stretched (" << sx << ", " << sy << ") is " << std::hex << PixelAt(surface.get(), sx, sy)
                                  << " not " << picture.At(x, y);
            }
        }
        surface.reset();
    }
}

// A picture of another size fills the surface whichever way its rows run.
TEST_F(Bitmaps, AnyOrientationIsStretchedToTheSizeAskedFor) {
    BmpImage halves(320, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) halves.Set(x, y, y < 100 ? 0xFF0000 : 0x0000FF);
    for (bool top_down : {false, true}) {
        SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
        BmpFixture fixture;
        fixture.name = top_down ? "halves-top-down" : "halves";
        fixture.bytes = EncodeBmp(halves, {.top_down = top_down});
        SurfacePtr surface;
        const Status status = LoadBitmapFile(Place(fixture), 640, 480, kFormat, surface);
        ASSERT_FALSE(status.Failed()) << status.text;
        EXPECT_EQ(PixelAt(surface.get(), 0, 0), 0xFF0000u);
        EXPECT_EQ(PixelAt(surface.get(), 639, 100), 0xFF0000u);
        EXPECT_EQ(PixelAt(surface.get(), 0, 479), 0x0000FFu);
        EXPECT_EQ(PixelAt(surface.get(), 639, 400), 0x0000FFu);
        surface.reset();
    }
}

TEST_F(Bitmaps, BadVariantsAreRefusedWithThePathAndAReasonBeforeAnythingLargeIsAllocated) {
    for (const BmpFixture& fixture : BmpFixtures()) {
        if (fixture.loads) continue;
        SCOPED_TRACE(fixture.name);
        const std::string path = Place(fixture);
        SurfacePtr surface;
        Status status;
        Allocated allocated;
        if (fixture.placement == Placement::Unreadable && geteuid() == 0) {
            status = LoadAsNobody(path);
        } else {
            allocated = Meter([&] { status = LoadBitmapFile(path, 640, 480, kFormat, surface); });
        }
        EXPECT_TRUE(status.Failed()) << status.text;
        EXPECT_NE(status.text.find("'" + path + "'"), std::string::npos) << status.text;
        EXPECT_NE(status.text.find(fixture.reason), std::string::npos) << status.text;
        EXPECT_EQ(surface.get(), nullptr);
        EXPECT_LT(allocated.total + fixture.bytes.size(), kBound) << "largest single request " << allocated.largest;
    }
}

TEST_F(Bitmaps, EveryFailureHasItsOwnNumber) {
    struct Case {
        const char* fixture;
        std::int32_t code;
    };
    for (const Case& c : {Case{"missing", DDERR_FILENOTFOUND}, Case{"unreadable", DDERR_ACCESSDENIED},
                          Case{"directory", DDERR_INVALIDDATA}, Case{"pixels-cut", DDERR_INVALIDDATA},
                          Case{"png-renamed", DDERR_INVALIDDATA}}) {
        const BmpFixture& fixture = BmpFixtureNamed(c.fixture);
        const std::string path = Place(fixture);
        SurfacePtr surface;
        const Status status = fixture.placement == Placement::Unreadable && geteuid() == 0
                                  ? LoadAsNobody(path)
                                  : LoadBitmapFile(path, 640, 480, kFormat, surface);
        EXPECT_EQ(status.code, c.code) << c.fixture << ": " << status.text;
    }
}

// SDL's allocator failing at each step after the file is read is reported in the program's words,
// never SDL's own "Out of memory". 24-bit pictures: the decoded copy takes 3 bytes a pixel, the
// converted one 4, so a bound between the two lets the decode through and refuses the conversion.
TEST_F(Bitmaps, RunningOutOfMemoryInSdlIsReportedAsSuch) {
    struct Case {
        const char* step;
        int side_x, side_y;
        std::size_t refused_from;
        const char* reason;
    };
    for (const Case& c : {Case{"decode", 640, 480, 640 * 480 * 3, "there is not enough memory to decode it"},
                          Case{"conversion", 640, 480, 640 * 480 * 3 + 4096, "there is not enough memory to decode it"},
                          Case{"stretch", 320, 240, 320 * 240 * 4 + 4096, "there is not enough memory to stretch it"}}) {
        SCOPED_TRACE(c.step);
        const std::vector<std::uint8_t> bytes = EncodeBmp(BmpImage(c.side_x, c.side_y));
        SurfacePtr surface;
        refused_from = c.refused_from;
        const Status status = DecodeBitmap(bytes.data(), bytes.size(), "BackDrop.bmp", 640, 480, kFormat, surface);
        refused_from = SIZE_MAX;
        EXPECT_EQ(status.code, DDERR_OUTOFMEMORY) << status.text;
        EXPECT_NE(status.text.find(std::string("'BackDrop.bmp': ") + c.reason), std::string::npos) << status.text;
        EXPECT_EQ(status.text.find("Out of memory"), std::string::npos) << status.text;
    }
}

// Decoding from memory, as the fuzzer does, refuses what loading the file refuses.
TEST_F(Bitmaps, DecodingBytesAgreesWithLoadingTheFile) {
    for (const BmpFixture& fixture : BmpFixtures()) {
        if (fixture.placement != Placement::File) continue;
        SCOPED_TRACE(fixture.name);
        SurfacePtr surface;
        const Status status = DecodeBitmap(fixture.bytes.data(), fixture.bytes.size(), "BackDrop.bmp", 64, 48, kFormat, surface);
        EXPECT_EQ(status.Failed(), !fixture.loads) << status.text;
        if (!fixture.loads) {
            EXPECT_NE(status.text.find(fixture.reason), std::string::npos) << status.text;
        }
        surface.reset();
    }
}

}  // namespace

