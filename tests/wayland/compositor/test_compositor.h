// The test compositor (varnok-test-compositor) as a child of a test: started with a gamma size and a
// mode in a private XDG_RUNTIME_DIR, driven by its commands with a bounded wait for each answer, its
// gamma log read back as ramps, and ended with the fixture, so that it never outlives the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bmp_fixtures.h"

// A command answered with "error …", no answer in time, or the compositor gone.
class CompositorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TestCompositorOptions {
    // Entries of the output's gamma LUT; 0 gives an output without gamma, whose gamma controls fail.
    int gamma_size = 256;
    // WIDTHxHEIGHT@HZ, the output's one mode; frames tick at its rate.
    std::string mode = "640x480@75";
    // Further arguments, e.g. "--verbose" for wlroots' debug log on the compositor's stderr.
    std::vector<std::string> extra_arguments;
    // The compositor's executable; the built one when empty.
    std::string program;
};

// One line of the gamma log: a LUT committed to the output, or the reset wlroots commits when the
// gamma control that set one goes away.
struct GammaEntry {
    bool reset = false;
    std::vector<std::uint16_t> red, green, blue;
    std::size_t Size() const { return red.size(); }
    bool operator==(const GammaEntry&) const = default;
};

// A toplevel as the compositor sees it: its state is what the client has last committed.
struct CompositorToplevel {
    std::string title;
    std::string app_id;
    bool fullscreen = false;
    bool activated = false;
    // The surface's size; 0 × 0 while it is not mapped.
    int width = 0;
    int height = 0;
};

// The clients' buffers the compositor holds on to (TestCompositor::HoldBuffers), and what it saw.
struct HeldBuffers {
    int held = 0;
    // Held buffers whose pixels differ from those they were committed with: drawn into before
    // their release.
    int changed = 0;
    // Commits of a surface with a buffer so far, held or not: the frames clients have shown.
    unsigned long commits = 0;
};

class TestCompositor {
public:
    static constexpr std::chrono::milliseconds kAnswerLimit{5000};

    // Starts the compositor and waits (bounded) for it to listen; throws CompositorError, with its
    // standard error, when it does not.
    explicit TestCompositor(const TestCompositorOptions& options = {});
    // Ends the compositor (closes its input, then kills its process group if it lingers).
    ~TestCompositor();
    TestCompositor(const TestCompositor&) = delete;
    TestCompositor& operator=(const TestCompositor&) = delete;

    // The socket's name, for WAYLAND_DISPLAY, and the folder it is in, for XDG_RUNTIME_DIR.
    const std::string& Socket() const { return socket_; }
    const std::string& RuntimeDir() const { return runtime_dir_; }
    // The socket's full path, which wl_display_connect takes without any environment.
    std::string SocketPath() const { return runtime_dir_ + "/" + socket_; }
    // "WAYLAND_DISPLAY=…" and "XDG_RUNTIME_DIR=…", for a client's environment.
    std::vector<std::string> Environment() const;
    pid_t Pid() const { return pid_; }
    std::string Stderr() const;

    // Sends one command line and waits for its answer: returns what follows "ok" (without the space),
    // and throws CompositorError on an "error" answer, on silence past the limit, or at an end.
    std::string Command(const std::string& line, std::chrono::milliseconds limit = kAnswerLimit);
    // The whole answer line, "ok …" or "error …", for a test that expects an error.
    std::string Ask(const std::string& line, std::chrono::milliseconds limit = kAnswerLimit);

    // Presses and releases the key of an xkb keysym name ("Insert", "Prior", "KP_Insert") for the
    // surface with the keyboard focus; KeyDown and KeyUp hold and let go of it.
    void Key(const std::string& keysym_name);
    void KeyDown(const std::string& keysym_name);
    void KeyUp(const std::string& keysym_name);
    // A left click at the output's centre on the surface there.
    void Click();
    // Takes the keyboard focus and the activated state from the toplevels, as another window being
    // focused would, and gives them back to the last focused one.
    void Deactivate();
    void Activate();
    // The last frame shown, as a 24-bit BMP at path; and the same read back as a picture.
    void ScreenshotTo(const std::string& path);
    BmpImage Screenshot();
    int Clients();
    std::vector<CompositorToplevel> Toplevels();

    // Holds on to the next count distinct buffers that clients commit, on any surface: the
    // compositor sends them no wl_buffer.release until ReleaseBuffers, as one still reading them
    // would. Each one's pixels are summed as it is committed, and again at each later commit of it
    // and just before its release.
    void HoldBuffers(int count);
    HeldBuffers Held();
    unsigned long Commits() { return Held().commits; }
    // Releases every held buffer and holds no more: how many it held, and how many were changed.
    HeldBuffers ReleaseBuffers();

    // Every LUT committed so far, in order.
    std::vector<GammaEntry> GammaLog() const;
    // The log once it holds at least count entries, or as it is at the limit.
    std::vector<GammaEntry> WaitForGammaLog(std::size_t count, std::chrono::milliseconds limit = kAnswerLimit) const;

    // Ends the compositor the way the destructor does and returns its wait status (0 for a clean
    // exit), so that a test can see that it ended well.
    int Stop(std::chrono::milliseconds limit = kAnswerLimit);

private:
    std::string ReadLine(std::chrono::milliseconds limit);
    void Shutdown(std::chrono::milliseconds limit);

    std::string runtime_dir_;
    std::string socket_;
    pid_t pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    int channel_ = -1;
    std::string pending_;
    bool out_of_step_ = false;
    int screenshots_ = 0;
};

// Polls condition every step until it holds or the limit passes; says whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

// Reads an uncompressed 24-bit BMP, as the compositor writes them; throws std::runtime_error.
BmpImage ReadBmp24(const std::string& path);
