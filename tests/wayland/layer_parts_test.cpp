// The layer's own Wayland parts on the test compositor, driven from the test as the desktop drives
// them: the output as the connection describes it, its connector's name included.
#include <gtest/gtest.h>

#include <wayland-client.h>

#include <string>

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
    EXPECT_EQ(connection_.OutputOf(output.output), &output);
}

}  // namespace
