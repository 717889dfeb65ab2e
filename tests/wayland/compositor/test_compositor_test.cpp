// The test compositor seen by a raw Wayland client: the ramp written through the gamma control is
// the one its log records, the control's end resets it, an output without gamma fails the control;
// and a toplevel that asks for full screen gets the output's size, the focus and its keys, and its
// committed pixels come back in a screenshot; a buffer held is released only when the test says, and
// a client drawing into it meanwhile is seen.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "test_compositor.h"
#include "wlr-gamma-control-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Upper bound for each wait on the Wayland connection. A wait ends as soon as its condition holds,
// so the full five seconds are spent only when the expected event does not come.
constexpr milliseconds kLimit{5000};

// A Wayland connection with the globals these cases use, and bounded waits for its events.
class Client {
public:
    // A failed connection leaves every pointer null, which Connected() reports. Otherwise one
    // round trip is enough to learn the globals: the compositor announces them before it answers
    // the sync, and Global() binds them while they are dispatched. Events of the newly bound
    // objects, such as the seat's capabilities, come in later dispatches.
    explicit Client(const std::string& socket_path) {
        display_ = wl_display_connect(socket_path.c_str());
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        Roundtrip();
    }
    // Proxies belong to the display, so they go before wl_display_disconnect(). Objects a test
    // makes from this client must be gone by then too, which holds when they are declared after
    // it.
    ~Client() {
        if (!display_) return;
        if (keyboard_) wl_keyboard_destroy(keyboard_);
        if (seat_) wl_seat_destroy(seat_);
        if (gamma_manager_) zwlr_gamma_control_manager_v1_destroy(gamma_manager_);
        if (wm_base_) xdg_wm_base_destroy(wm_base_);
        if (shm_) wl_shm_destroy(shm_);
        if (compositor_) wl_compositor_destroy(compositor_);
        if (output_) wl_output_destroy(output_);
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Leaves out keyboard_, which is made only when the seat's capabilities arrive and may still
    // be null after the constructor.
    bool Connected() const { return display_ && compositor_ && shm_ && wm_base_ && output_ && seat_ && gamma_manager_; }
    wl_display* Display() const { return display_; }

    // Dispatches events until done() holds, the limit passes or the connection fails.
    bool DispatchUntil(const std::function<bool()>& done, milliseconds limit = kLimit) {
        // A fixed deadline keeps the total wait bounded however many unrelated events wake the
        // loop. A condition that already holds returns true without touching the connection.
        const auto deadline = steady_clock::now() + limit;
        while (!done()) {
            while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
            // Sends requests still buffered on the client's side, including those made by
            // listeners during the last dispatch. Without this the compositor might never see the
            // request whose answer is awaited.
            wl_display_flush(display_);
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0) {
                // A successful wl_display_prepare_read() must be matched by a read or a cancel, so
                // each way out of the wait does one of the two.
                wl_display_cancel_read(display_);
                return false;
            }
            // Sleeps until the socket has something or the time left is over. After a timeout the
            // loop tests done() once more before the deadline check gives up.
            pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(left.count())) > 0)
                wl_display_read_events(display_);
            else
                wl_display_cancel_read(display_);
            // Reading only queues the events; the listeners that change what done() looks at run
            // here.
            wl_display_dispatch_pending(display_);
            // A broken connection or protocol error is permanent, so waiting on would only use up
            // the limit.
            if (wl_display_get_error(display_) != 0) return false;
        }
        return true;
    }
    // Returns once the compositor has handled every request sent before it, since requests are
    // processed in order. A protocol error caused by one of them makes it return false, which is
    // how the tests check their teardown requests.
    bool Roundtrip() {
        bool done = false;
        wl_callback* callback = wl_display_sync(display_);
        wl_callback_add_listener(callback, &kDoneListener, &done);
        const bool answered = DispatchUntil([&] { return done; });
        // Tests done and not answered: the listener destroys the callback when it fires, and
        // DispatchUntil() can still return false if an error shows up in the same dispatch. A
        // callback that has not fired is destroyed here, as it points at the local done.
        if (!done) wl_callback_destroy(callback);
        return answered;
    }

    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wm_base_ = nullptr;
    wl_output* output_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    zwlr_gamma_control_manager_v1* gamma_manager_ = nullptr;

    // What the keyboard has been told.
    bool keyboard_focus_ = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys_;  // (evdev code, state)

    // Public because the frame callback of the full screen test uses it as well. Its data must be
    // a bool that outlives the wait.
    static const wl_callback_listener kDoneListener;

private:
    // Runs for each global announced and binds those the tests need. Binding a higher version than
    // announced is a protocol error, hence the std::min for the output and seat. Version 4 of
    // wl_compositor is what gives surfaces damage_buffer, which ShmBuffer::CommitOn() uses.
    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
        auto* self = static_cast<Client*>(data);
        const std::string which = interface;
        if (which == wl_compositor_interface.name)
            self->compositor_ = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (which == wl_shm_interface.name)
            self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (which == xdg_wm_base_interface.name) {
            // Version 1 has neither configure_bounds nor wm_capabilities, so those two entries of
            // kToplevelListener are there but idle.
            self->wm_base_ = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(self->wm_base_, &kWmBaseListener, nullptr);
        } else if (which == wl_output_interface.name && !self->output_)
            self->output_ = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 3u)));
        else if (which == wl_seat_interface.name) {
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
            wl_seat_add_listener(self->seat_, &kSeatListener, self);
        } else if (which == zwlr_gamma_control_manager_v1_interface.name)
            self->gamma_manager_ = static_cast<zwlr_gamma_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_gamma_control_manager_v1_interface, 1));
    }
    // The capabilities event can come again when the seat changes, so an existing keyboard is kept
    // and not made twice.
    static void SeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* self = static_cast<Client*>(data);
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->keyboard_) {
            self->keyboard_ = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->keyboard_, &kKeyboardListener, self);
        }
    }

    static const wl_registry_listener kRegistryListener;
    static const xdg_wm_base_listener kWmBaseListener;
    static const wl_seat_listener kSeatListener;
    static const wl_keyboard_listener kKeyboardListener;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
};

// Sets the flag, then destroys the callback, which fires once. Whoever waits on the flag must not
// destroy the callback after it is set.
const wl_callback_listener Client::kDoneListener = {
    .done = [](void* data, wl_callback* callback, std::uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(callback);
    },
};
const wl_registry_listener Client::kRegistryListener = {
    .global = Client::Global,
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};
// Answers pings so that the compositor does not take the client for a hung one. The pong leaves
// with the next flush in DispatchUntil().
const xdg_wm_base_listener Client::kWmBaseListener = {
    .ping = [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};
const wl_seat_listener Client::kSeatListener = {
    .capabilities = Client::SeatCapabilities,
    .name = [](void*, wl_seat*, const char*) {},
};
// The keymap's descriptor belongs to the client once received, so it is closed even though the
// keymap is not read. The keys are checked by their evdev codes, which need no keymap.
const wl_keyboard_listener Client::kKeyboardListener = {
    .keymap = [](void*, wl_keyboard*, std::uint32_t, int fd, std::uint32_t) { close(fd); },
    .enter = [](void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
        static_cast<Client*>(data)->keyboard_focus_ = true;
    },
    .leave = [](void* data, wl_keyboard*, std::uint32_t, wl_surface*) { static_cast<Client*>(data)->keyboard_focus_ = false; },
    .key = [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        // Press and release are both appended in order of arrival, so one Key() command gives two
        // entries.
        static_cast<Client*>(data)->keys_.emplace_back(key, state);
    },
    .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// The gamma control of the client's output, and what it has been told.
struct GammaControl {
    // The listener writes through a pointer to this struct, so it must stay in place while events
    // for the control are dispatched.
    zwlr_gamma_control_v1* control = nullptr;
    // Stays 0 until the compositor reports a size, so a wait can tell "no answer yet" from either
    // outcome.
    std::uint32_t size = 0;
    bool failed = false;
};

const zwlr_gamma_control_v1_listener kGammaListener = {
    .gamma_size = [](void* data, zwlr_gamma_control_v1*, std::uint32_t size) { static_cast<GammaControl*>(data)->size = size; },
    .failed = [](void* data, zwlr_gamma_control_v1*) { static_cast<GammaControl*>(data)->failed = true; },
};

// A ramp whose three channels differ from one another and from any ramp wlroots would make itself.
GammaEntry TestRamp(std::size_t size) {
    // Needs at least two entries, as size - 1 is a divisor.
    GammaEntry ramp;
    for (std::size_t i = 0; i < size; ++i) {
        // Runs from 0 to 65535 inclusive. With 256 entries the step is 65535 / 255 = 257, so entry
        // 1 has red 257, green 65278 and blue 40520.
        const auto rising = static_cast<std::uint16_t>(i * 65535 / (size - 1));
        ramp.red.push_back(rising);
        ramp.green.push_back(static_cast<std::uint16_t>(65535 - rising));
        // Wraps around at 16 bits and so is not monotonic: entry 1 is 40520, entry 2 is 81023 -
        // 65536 = 15487. A swapped or sorted channel would not compare equal.
        ramp.blue.push_back(static_cast<std::uint16_t>((i * 40503u + 17) & 0xffff));
    }
    return ramp;
}

// The table in a memfd, red then green then blue, read from the start.
int RampFile(const GammaEntry& ramp) {
    // The caller owns the returned descriptor and closes it; -1 means that no complete table could
    // be written.
    const int fd = memfd_create("varnok-test-ramp", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (const auto* channel : {&ramp.red, &ramp.green, &ramp.blue}) {
        // Two bytes an entry: a ramp of 256 takes 512 bytes a channel and 1536 in the file. A
        // short write counts as a failure.
        const auto bytes = static_cast<ssize_t>(channel->size() * sizeof(std::uint16_t));
        if (write(fd, channel->data(), static_cast<std::size_t>(bytes)) != bytes) {
            close(fd);
            return -1;
        }
    }
    // The descriptor passed to the compositor shares this file offset. Left at the end, a plain
    // read there would find no data.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The size to start the compositor with, and whether its gamma control is expected to fail.
struct GammaCase {
    int gamma_size;
    bool fails;
};

TEST(TestCompositor, GammaControlSetsTheOutputsRampAndResetsItAtItsEnd) {
    for (const GammaCase& c : {GammaCase{256, false}, GammaCase{1024, false}, GammaCase{0, true}}) {
        SCOPED_TRACE("gamma size " + std::to_string(c.gamma_size));
        TestCompositorOptions options;
        options.gamma_size = c.gamma_size;
        // A new compositor for each case, so the log starts empty and its entries can be counted
        // from 0. Being declared before the client, it is also destroyed after it.
        TestCompositor compositor(options);
        Client client(compositor.SocketPath());
        ASSERT_TRUE(client.Connected()) << compositor.Stderr();

        GammaControl gamma;
        gamma.control = zwlr_gamma_control_manager_v1_get_gamma_control(client.gamma_manager_, client.output_);
        zwlr_gamma_control_v1_add_listener(gamma.control, &kGammaListener, &gamma);
        // The answer is one of two events, so either ends the wait; the checks below decide
        // whether it was the right one.
        ASSERT_TRUE(client.DispatchUntil([&] { return gamma.size != 0 || gamma.failed; }));
        if (c.fails) {
            EXPECT_TRUE(gamma.failed);
            EXPECT_EQ(gamma.size, 0u);
            // A failed control is still an object of the client's and has to be destroyed. The
            // round trip then shows that this raised no protocol error.
            zwlr_gamma_control_v1_destroy(gamma.control);
            ASSERT_TRUE(client.Roundtrip());
            // A few frames' time: a failed control sets no LUT (wlroots may still commit its reset).
            std::this_thread::sleep_for(milliseconds(50));
            for (const GammaEntry& entry : compositor.GammaLog()) EXPECT_TRUE(entry.reset);
            continue;
        }
        ASSERT_FALSE(gamma.failed);
        ASSERT_EQ(gamma.size, static_cast<std::uint32_t>(c.gamma_size));

        const GammaEntry ramp = TestRamp(gamma.size);
        const int fd = RampFile(ramp);
        ASSERT_GE(fd, 0);
        zwlr_gamma_control_v1_set_gamma(gamma.control, fd);
        // libwayland duplicates the descriptor when it queues the request, so this copy can be
        // closed before anything is sent.
        close(fd);
        ASSERT_TRUE(client.Roundtrip());
        // The round trip proves only that the request was handled; the LUT reaches the log when it
        // is committed to the output, hence a separate wait.
        auto log = compositor.WaitForGammaLog(1);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_FALSE(log[0].reset);
        EXPECT_EQ(log[0].Size(), ramp.Size());
        EXPECT_TRUE(log[0] == ramp) << "the log holds another ramp than the one written";

        // Destroying the control is what brings the reset, so the log grows from one entry to two
        // and the new one is at index 1.
        zwlr_gamma_control_v1_destroy(gamma.control);
        ASSERT_TRUE(client.Roundtrip());
        log = compositor.WaitForGammaLog(2);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_TRUE(log[1].reset);
        EXPECT_EQ(compositor.Stop(), 0) << compositor.Stderr();
    }
}

// An xdg toplevel and its configure events.
struct Window {
    wl_surface* surface = nullptr;
    xdg_surface* xdg = nullptr;
    xdg_toplevel* toplevel = nullptr;
    // The last configure, complete once its xdg_surface.configure has come.
    int width = -1;
    // The -1 defaults differ from anything a configure would bring, 0 × 0 included, which means
    // that the client may choose its size.
    int height = -1;
    std::vector<std::uint32_t> states;
    std::uint32_t serial = 0;
    // Counts xdg_surface.configure events. As that event ends a sequence, a rise in the count
    // means that size and states are those of a whole configure.
    int configures = 0;
    bool Has(std::uint32_t state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

const xdg_surface_listener kXdgSurfaceListener = {
    .configure = [](void* data, xdg_surface*, std::uint32_t serial) {
        auto* window = static_cast<Window*>(data);
        window->serial = serial;
        ++window->configures;
    },
};
const xdg_toplevel_listener kToplevelListener = {
    .configure = [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array* states) {
        auto* window = static_cast<Window*>(data);
        window->width = width;
        window->height = height;
        const auto* first = static_cast<const std::uint32_t*>(states->data);
        // The array's size is in bytes: 8 bytes are two states. The list is replaced, not added
        // to, so a state missing from the newest configure is gone from Has().
        window->states.assign(first, first + states->size / sizeof(std::uint32_t));
    },
    .close = [](void*, xdg_toplevel*) {},
    .configure_bounds = [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {},
};

// The test picture: every pixel different from its neighbours in some channel.
std::uint32_t PatternAt(int x, int y) {
    // Packed as 0xRRGGBB with the top byte 0, each channel wrapping at 256. At (1, 2) red is 7,
    // green 10 and blue 1 + 6 = 7, giving 0x070a07.
    return static_cast<std::uint32_t>((x * 7) & 0xff) << 16 | static_cast<std::uint32_t>((y * 5) & 0xff) << 8 |
           static_cast<std::uint32_t>((x + 3 * y) & 0xff);
}

struct KeyCase {
    const char* name;
    std::uint32_t code;
};

TEST(TestCompositor, FullScreenToplevelGetsTheOutputTheFocusAndItsKeysAndShowsItsPixels) {
    constexpr int kWidth = 800, kHeight = 600;
    TestCompositorOptions options;
    options.mode = "800x600@60";
    TestCompositor compositor(options);
    Client client(compositor.SocketPath());
    ASSERT_TRUE(client.Connected()) << compositor.Stderr();
    EXPECT_EQ(compositor.Clients(), 1);

    Window window;
    window.surface = wl_compositor_create_surface(client.compositor_);
    window.xdg = xdg_wm_base_get_xdg_surface(client.wm_base_, window.surface);
    xdg_surface_add_listener(window.xdg, &kXdgSurfaceListener, &window);
    window.toplevel = xdg_surface_get_toplevel(window.xdg);
    xdg_toplevel_add_listener(window.toplevel, &kToplevelListener, &window);
    // The title has a space and quotes in it, and has to come back unchanged through Toplevels()
    // below.
    xdg_toplevel_set_title(window.toplevel, "Varnok \"test\"");
    xdg_toplevel_set_app_id(window.toplevel, "varnok-test");
    xdg_toplevel_set_fullscreen(window.toplevel, nullptr);
    // A first commit without a buffer asks for the initial configure. xdg-shell forbids attaching
    // a buffer before that configure has been acknowledged.
    wl_surface_commit(window.surface);
    ASSERT_TRUE(client.DispatchUntil([&] { return window.configures > 0; }));
    EXPECT_EQ(window.width, kWidth);
    EXPECT_EQ(window.height, kHeight);
    EXPECT_TRUE(window.Has(XDG_TOPLEVEL_STATE_FULLSCREEN));
    EXPECT_TRUE(window.Has(XDG_TOPLEVEL_STATE_ACTIVATED));
    xdg_surface_ack_configure(window.xdg, window.serial);

    // The picture in a wl_shm buffer, committed with a frame callback: once that is done, the frame
    // that showed the buffer has been committed to the output.
    const int stride = kWidth * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * kHeight;
    const int fd = memfd_create("varnok-test-picture", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    // Shared, so that what is written here is in the same memory the compositor maps through the
    // pool. A private mapping would keep the picture to this process.
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* pixels = static_cast<std::uint32_t*>(mapped);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) pixels[y * kWidth + x] = PatternAt(x, y);
    wl_shm_pool* pool = wl_shm_create_pool(client.shm_, fd, static_cast<std::int32_t>(bytes));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
    wl_surface_attach(window.surface, buffer, 0, 0);
    wl_surface_damage(window.surface, 0, 0, kWidth, kHeight);
    bool frame_done = false;
    // The frame request is part of the surface's pending state, so it has to come before the
    // commit it is to report on.
    wl_callback_add_listener(wl_surface_frame(window.surface), &Client::kDoneListener, &frame_done);
    wl_surface_commit(window.surface);
    ASSERT_TRUE(client.DispatchUntil([&] { return frame_done; })) << compositor.Stderr();

    const BmpImage shot = compositor.Screenshot();
    ASSERT_EQ(shot.width, kWidth);
    ASSERT_EQ(shot.height, kHeight);
    // Counts every mismatch but reports only the first, as a wrong picture could otherwise give
    // 480,000 failures.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (shot.At(x, y) != PatternAt(x, y) && wrong++ == 0)
                ADD_FAILURE() << "first wrong pixel at " << x << "," << y << ": " << std::hex << shot.At(x, y)
                              << " for " << PatternAt(x, y);
    EXPECT_EQ(wrong, 0);

    const auto toplevels = compositor.Toplevels();
    ASSERT_EQ(toplevels.size(), 1u);
    EXPECT_EQ(toplevels[0].title, "Varnok \"test\"");
    EXPECT_EQ(toplevels[0].app_id, "varnok-test");
    EXPECT_TRUE(toplevels[0].fullscreen);
    EXPECT_TRUE(toplevels[0].activated);
    EXPECT_EQ(toplevels[0].width, kWidth);
    EXPECT_EQ(toplevels[0].height, kHeight);

    // The mapped window has the keyboard; each name reaches it as the evdev key of its keysym.
    ASSERT_TRUE(client.DispatchUntil([&] { return client.keyboard_focus_; }));
    for (const KeyCase& key : {KeyCase{"Insert", KEY_INSERT}, KeyCase{"Delete", KEY_DELETE}, KeyCase{"Home", KEY_HOME},
                               KeyCase{"End", KEY_END}, KeyCase{"Prior", KEY_PAGEUP}, KeyCase{"Next", KEY_PAGEDOWN},
                               KeyCase{"KP_Insert", KEY_KP0}}) {
        SCOPED_TRACE(key.name);
        // Drops the previous pair, so that indexes 0 and 1 are this key's press and release.
        client.keys_.clear();
        compositor.Key(key.name);
        ASSERT_TRUE(client.DispatchUntil([&] { return client.keys_.size() >= 2; }));
        EXPECT_EQ(client.keys_[0], std::make_pair(key.code, static_cast<std::uint32_t>(WL_KEYBOARD_KEY_STATE_PRESSED)));
        EXPECT_EQ(client.keys_[1], std::make_pair(key.code, static_cast<std::uint32_t>(WL_KEYBOARD_KEY_STATE_RELEASED)));
    }
    // Ask() returns the error line where Command() would throw. Finding "error " at position 0
    // tests that the answer starts with it.
    EXPECT_EQ(compositor.Ask("key NoSuchKeysym").rfind("error ", 0), 0u);

    // Another window focused, and this one again.
    const int before = window.configures;
    compositor.Deactivate();
    ASSERT_TRUE(client.DispatchUntil([&] { return window.configures > before && !client.keyboard_focus_; }));
    EXPECT_FALSE(window.Has(XDG_TOPLEVEL_STATE_ACTIVATED));
    EXPECT_TRUE(window.Has(XDG_TOPLEVEL_STATE_FULLSCREEN));
    compositor.Activate();
    ASSERT_TRUE(client.DispatchUntil([&] { return window.Has(XDG_TOPLEVEL_STATE_ACTIVATED) && client.keyboard_focus_; }));

    // xdg-shell wants the role objects destroyed from the inside out: toplevel, xdg_surface, then
    // the surface. The round trip after the cleanup would bring out a protocol error.
    xdg_toplevel_destroy(window.toplevel);
    xdg_surface_destroy(window.xdg);
    wl_surface_destroy(window.surface);
    wl_buffer_destroy(buffer);
    wl_shm_pool_destroy(pool);
    munmap(mapped, bytes);
    close(fd);
    EXPECT_TRUE(client.Roundtrip());
    EXPECT_EQ(compositor.Stop(), 0) << compositor.Stderr();
}

// A small wl_shm buffer of the client's, filled with one value, and whether it has been released.
struct ShmBuffer {
    static constexpr int kSide = 16;
    // 16 × 16 pixels of 4 bytes, 1024 bytes in all.
    static constexpr std::size_t kBytes = kSide * kSide * 4;
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    bool released = false;

    // On failure buffer stays null, which the test asserts against before using the object.
    ShmBuffer(wl_shm* shm, std::uint32_t value) {
        const int fd = memfd_create("varnok-test-held", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, kBytes) != 0) return;
        void* mapped = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            pixels = static_cast<std::uint32_t*>(mapped);
            Fill(value);
            wl_shm_pool* pool = wl_shm_create_pool(shm, fd, kBytes);
            buffer = wl_shm_pool_create_buffer(pool, 0, kSide, kSide, kSide * 4, WL_SHM_FORMAT_XRGB8888);
            // The buffer keeps the pool's memory in use, so the pool object is not needed once the
            // buffer exists.
            wl_shm_pool_destroy(pool);
            // The listener holds this object's address, so the object must not move; the deleted
            // copy operations see to that.
            wl_buffer_add_listener(buffer, &kListener, this);
        }
        // The mapping and the duplicate queued with the pool request stay valid without this
        // descriptor.
        close(fd);
    }
    ~ShmBuffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (pixels) munmap(pixels, kBytes);
    }
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    // Writes straight into the memory shared with the compositor, with no request sent. Needs a
    // buffer whose constructor succeeded.
    void Fill(std::uint32_t value) { std::fill(pixels, pixels + kSide * kSide, value); }
    void CommitOn(wl_surface* surface) {
        // Cleared before the commit, so that a true value later means a release that came after
        // this use.
        released = false;
        wl_surface_attach(surface, buffer, 0, 0);
        wl_surface_damage_buffer(surface, 0, 0, kSide, kSide);
        wl_surface_commit(surface);
    }

    static const wl_buffer_listener kListener;
};

const wl_buffer_listener ShmBuffer::kListener = {
    .release = [](void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->released = true; },
};

TEST(TestCompositor, HoldsBuffersUntilToldAndSeesOneDrawnIntoMeanwhile) {
    TestCompositor compositor;
    Client client(compositor.SocketPath());
    ASSERT_TRUE(client.Connected()) << compositor.Stderr();
    // The surface gets no role and is never mapped; holding and counting work on commits alone.
    wl_surface* surface = wl_compositor_create_surface(client.compositor_);
    ShmBuffer first(client.shm_, 0x102030), second(client.shm_, 0x405060), third(client.shm_, 0x708090);
    ASSERT_TRUE(first.buffer && second.buffer && third.buffer);

    // The first buffer committed is held; the second, not held, is released as the third replaces it.
    compositor.HoldBuffers(1);
    for (ShmBuffer* buffer : {&first, &second, &third}) buffer->CommitOn(surface);
    // Commands and Wayland requests travel on different channels. The round trip makes sure that
    // the three commits were handled before Held() asks about them.
    ASSERT_TRUE(client.Roundtrip());
    EXPECT_TRUE(client.DispatchUntil([&] { return second.released; })) << "a buffer not held was not released";
    HeldBuffers held = compositor.Held();
    EXPECT_EQ(held.held, 1);
    EXPECT_EQ(held.changed, 0);
    EXPECT_EQ(held.commits, 3u);
    // A release sent by mistake would have been delivered by the end of this round trip, which
    // gives the check below its meaning.
    ASSERT_TRUE(client.Roundtrip());
    EXPECT_FALSE(first.released) << "a held buffer was released";

    // Drawn into while held: seen just before its release.
    first.Fill(0xffffff);
    held = compositor.ReleaseBuffers();
    EXPECT_EQ(held.held, 1);
    EXPECT_EQ(held.changed, 1);
    EXPECT_TRUE(client.DispatchUntil([&] { return first.released; })) << "the held buffer was never released";
    EXPECT_EQ(compositor.Held().held, 0);

    wl_surface_destroy(surface);
    EXPECT_TRUE(client.Roundtrip());
    EXPECT_EQ(compositor.Stop(), 0) << compositor.Stderr();
}

}  // namespace
