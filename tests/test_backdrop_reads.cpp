// The backdrop's load path as seen from the file and from the surface it makes: a large file whose
// head is no bitmap is refused after reading that head alone, counted in the bytes the process read,
// and a picture matching the surface asked for in one side only is still stretched to fill it.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_fixtures.h"
#include "platform/sdl/bitmap.h"

namespace {

constexpr Uint32 kFormat = SDL_PIXELFORMAT_XRGB8888;
// Large beside any head, and below the size at which the file is refused before it is opened.
constexpr off_t kLargeFile = 32 << 20;
// All the head a refusal may cost; a whole read of the file is a thousand times more.
constexpr std::uint64_t kHeadBytes = 32 << 10;

// The bytes this process has read so far through read() and its kin.
std::uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string field;
    std::uint64_t value = 0;
    while (io >> field >> value)
        if (field == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

class BackdropReads : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnok-reads-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // The head, then holes up to the size: a large file that takes no room on the disk.
    std::string LargeFile(const std::string& name, const std::vector<std::uint8_t>& head) {
        const std::string path = directory_ + "/" + name + ".bmp";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(ftruncate(fd, kLargeFile), 0);
        close(fd);
        return path;
    }

    std::string directory_;
};

// A real header at the front of the large file, one field then made wrong.
std::vector<std::uint8_t> HeadWith(std::size_t at, std::uint32_t value) {
    std::vector<std::uint8_t> head = EncodeBmp(BmpImage(4, 4));
    PutLittle32(head, at, value);
    return head;
}

TEST_F(BackdropReads, LargeFileThatIsNoBitmapIsRefusedAfterReadingItsHeadAlone) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> head;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"zip", {'P', 'K', 3, 4, 20, 0, 0, 0}, "not a BMP file"},
        {"png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, "not a BMP file"},
        {"unknown-header", HeadWith(bmp_offset::kHeaderSize, 20), "no known kind"},
        {"jpeg-inside", HeadWith(bmp_offset::kCompression, 4), "JPEG"},
        {"too-large", HeadWith(bmp_offset::kWidth, 1u << 25), "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = LargeFile(c.name, c.head);
        SurfacePtr surface;
        const std::uint64_t before = BytesRead();
        const Status status = LoadBitmapFile(path, 640, 480, kFormat, surface);
        const std::uint64_t read = BytesRead() - before;
        EXPECT_TRUE(status.Failed());
        EXPECT_NE(status.text.find(c.reason), std::string::npos) << status.text;
        EXPECT_EQ(surface.get(), nullptr);
        EXPECT_LT(read, kHeadBytes) << "read " << read << " bytes of a file of " << kLargeFile;
    }
}

std::uint32_t PixelAt(const SDL_Surface* surface, int x, int y) {
    const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch;
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

// A picture as wide as the surface but less tall, and one as tall but wider: each is stretched so
// that its four quadrants meet in the surface's middle and reach its edges.
TEST_F(BackdropReads, PictureMatchingOneSideIsStretchedToTheSizeAskedFor) {
    constexpr std::uint32_t kTopLeft = 0xFF0000, kTopRight = 0x00FF00, kBottomLeft = 0x0000FF, kBottomRight = 0xFFFF00;
    for (const auto& [width, height] : {std::pair{640, 400}, std::pair{800, 480}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        BmpImage quadrants(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                quadrants.Set(x, y, y < height / 2 ? (x < width / 2 ? kTopLeft : kTopRight)
                                                   : (x < width / 2 ? kBottomLeft : kBottomRight));
        const std::string path = directory_ + "/" + std::to_string(width) + ".bmp";
        const std::vector<std::uint8_t> bytes = EncodeBmp(quadrants);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        SurfacePtr surface;
        const Status status = LoadBitmapFile(path, 640, 480, kFormat, surface);
        ASSERT_FALSE(status.Failed()) << status.text;
        ASSERT_EQ(surface->w, 640);
        ASSERT_EQ(surface->h, 480);
        const struct {
            int x, y;
            std::uint32_t colour;
        } samples[] = {{0, 0, kTopLeft},      {639, 0, kTopRight},      {0, 479, kBottomLeft},   {639, 479, kBottomRight},
                       {316, 236, kTopLeft},  {323, 236, kTopRight},    {316, 243, kBottomLeft}, {323, 243, kBottomRight}};
        for (const auto& sample : samples)
            EXPECT_EQ(PixelAt(surface.get(), sample.x, sample.y), sample.colour) << "at " << sample.x << ", " << sample.y;
        surface.reset();
    }
}

}  // namespace
