// The layer's own Wayland parts on the test compositor, driven from the test as the desktop drives
// them: the output as the connection describes it, its connector's name included, the frames'
// buffers refused for the reason the system gave, a shortage of memory told apart from a limit on
// descriptors or file size, and the frames going on when the compositor holds every buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/wayland/connection.h"
#include "platform/wayland/shm_flip.h"
#include "test_compositor.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The layer's connection on a client display of the compositor's, and a surface to stand for the
// toolkit's window; let go of in the order the desktop lets go of them.
class LayerOnCompositor : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = wl_display_connect(compositor_.SocketPath().c_str());
        ASSERT_NE(display_, nullptr);
        const Status opened = connection_.Open(display_);
        ASSERT_FALSE(opened.Failed()) << opened.text;
        window_ = wl_compositor_create_surface(connection_.Compositor());
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        flip_.Close();
        if (window_) wl_surface_destroy(window_);
        connection_.Close();
        if (display_) wl_display_disconnect(display_);
    }

    TestCompositor compositor_;
    wl_display* display_ = nullptr;
    WaylandConnection connection_;
    wl_surface* window_ = nullptr;
    ShmFlip flip_;
};

TEST_F(LayerOnCompositor, DescribesTheOutputWithItsConnectorName) {
    ASSERT_EQ(connection_.Outputs().size(), 1u);
    const WaylandOutput& output = connection_.Outputs().front();
    EXPECT_EQ(output.connector, "TEST-1");
    EXPECT_EQ(output.width, kWidth);
    EXPECT_EQ(output.height, kHeight);
    EXPECT_EQ(output.refresh_mhz, 75000);
    EXPECT_EQ(connection_.OutputOf(output.output.get()), &output);
}

// The lowest descriptor free now: with the limit there, no file can be opened.
rlim_t LowestFreeDescriptor() {
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(probe);
    return static_cast<rlim_t>(probe);
}

// The address space the process maps now, and a little more for the small allocations of a
// report: less than one frame's file.
rlim_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024 + (256 << 10);
    return RLIM_INFINITY;
}

// A soft limit of the process's for the life of one case, then the one before.
class LimitFor {
public:
    LimitFor(int resource, rlim_t soft) : resource_(resource) {
        getrlimit(resource_, &before_);
        rlimit lowered = before_;
        lowered.rlim_cur = soft;
        applied_ = setrlimit(resource_, &lowered) == 0;
    }
    ~LimitFor() { setrlimit(resource_, &before_); }
    LimitFor(const LimitFor&) = delete;
    LimitFor& operator=(const LimitFor&) = delete;
    bool Applied() const { return applied_; }

private:
    int resource_;
    rlimit before_{};
    bool applied_ = false;
};

struct BufferRefusal {
    const char* name;
    int resource;
    rlim_t (*limit)();
    // The step refused, what the system says of it, and the code the refusal carries.
    const char* step;
    int error;
    std::int32_t code;
};

void PrintTo(const BufferRefusal& refusal, std::ostream* out) { *out << refusal.name; }

const BufferRefusal kRefusals[] = {
    // memfd_create: EMFILE, a limit on descriptors, not on memory.
    {"descriptors", RLIMIT_NOFILE, LowestFreeDescriptor, "could not make a file", EMFILE, DDERR_GENERIC},
    // ftruncate past the largest file the process may make: EFBIG.
    {"file_size", RLIMIT_FSIZE, [] { return rlim_t{kWidth * kHeight}; }, "could not size", EFBIG, DDERR_GENERIC},
    // mmap with no address space left: ENOMEM, a shortage of memory.
    {"address_space", RLIMIT_AS, AddressSpaceInUse, "could not map", ENOMEM, DDERR_OUTOFMEMORY},
};

class BufferRefused : public LayerOnCompositor, public ::testing::WithParamInterface<BufferRefusal> {};

TEST_P(BufferRefused, ReportsTheSystemsReasonAsItsKind) {
    const BufferRefusal& refusal = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own allocator needs address space of its own.
    if (refusal.resource == RLIMIT_AS) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
    Status opened;
    {
        // A file past the limit raises SIGXFSZ, which would end the test, as well as EFBIG.
        struct sigaction ignore{}, before{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &before);
        const LimitFor limit(refusal.resource, refusal.limit());
        if (limit.Applied()) opened = flip_.Open(connection_, window_, kWidth, kHeight, true);
        sigaction(SIGXFSZ, &before, nullptr);
        ASSERT_TRUE(limit.Applied());
    }
    EXPECT_EQ(opened.code, refusal.code) << opened.text;
    EXPECT_EQ(opened.text.rfind(refusal.step, 0), 0u) << opened.text;
    EXPECT_NE(opened.text.find(std::strerror(refusal.error)), std::string::npos) << opened.text;
    EXPECT_FALSE(flip_.Ready());
    // Nothing of the refused attempt stands in the way of the next.
    const Status again = flip_.Open(connection_, window_, kWidth, kHeight, true);
    EXPECT_FALSE(again.Failed()) << again.text;
    EXPECT_TRUE(flip_.Ready());
}

INSTANTIATE_TEST_SUITE_P(Limits, BufferRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<BufferRefusal>& info) { return std::string(info.param.name); });

TEST_F(LayerOnCompositor, ACompositorHoldingEveryBufferGetsFramesInTheOnePresentedLongestAgo) {
    ASSERT_FALSE(flip_.Open(connection_, window_, kWidth, kHeight, true).Failed());
    flip_.SetRefresh(75000);
    // The black the flip shows first has gone to the compositor before it holds anything.
    ASSERT_TRUE(connection_.Roundtrip());
    compositor_.HoldBuffers(1000);
    // Frames unpaced (the stand-in window has no role, so no frame callbacks): each takes a buffer
    // released, or a new one, until there are as many as the flip makes; from then on, each after
    // a bound, the one presented longest ago.
    std::vector<void*> drawn;
    for (int frame = 0; frame < 12; ++frame) {
        const PixelView back = flip_.Back();
        ASSERT_NE(back.pixels, nullptr);
        drawn.push_back(back.pixels);
        ASSERT_TRUE(flip_.Present(false));
    }
    std::size_t made = 1;
    while (made < drawn.size() && std::find(drawn.begin(), drawn.begin() + made, drawn[made]) == drawn.begin() + made)
        ++made;
    ASSERT_GE(made, 2u);
    ASSERT_LT(made, drawn.size()) << "the flip made a buffer for every frame";
    for (std::size_t frame = made; frame < drawn.size(); ++frame)
        EXPECT_EQ(drawn[frame], drawn[frame - made]) << "frame " << frame << " of " << made << " buffers";
    EXPECT_EQ(compositor_.Held().held, static_cast<int>(made));
}

}  // namespace
