// sway 1.7 on its headless backend for one test, optionally with Xwayland: a private runtime
// directory, keys through wtype, clicks through a virtual pointer of our own, and pictures of the
// output through grim. Every process it starts is ended, by its process group, when it goes.
//
// LIMITATIONS: one output (HEADLESS-1), no GPU (pixman), no gamma. sway refuses to run as root, so
// it runs as nobody; root's clients reach its socket and Xwayland (to which nobody grants root
// access with xhost) all the same. sway names its own socket (wayland-N): it is unique because the
// runtime directory is.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "picture.h"
#include "process.h"

struct SwayOptions {
    // The mode of the one output.
    int width = 640;
    int height = 480;
    int refresh_hz = 75;
    // Starts Xwayland with sway and lets root's clients use it.
    bool xwayland = false;
};

class SwayHeadless {
public:
    // Starts sway and waits (bounded) until its socket answers, the seat has a keyboard and a
    // pointer, and Xwayland (when asked for) takes root's clients; throws with the log's tail when
    // any of that fails.
    explicit SwayHeadless(const SwayOptions& options = {});
    ~SwayHeadless();
    SwayHeadless(const SwayHeadless&) = delete;
    SwayHeadless& operator=(const SwayHeadless&) = delete;

    const SwayOptions& Options() const { return options_; }
    // The socket's name inside RuntimeDir(), as WAYLAND_DISPLAY wants it.
    const std::string& WaylandDisplay() const { return wayland_display_; }
    const std::string& RuntimeDir() const { return runtime_dir_; }
    // Xwayland's ":N", empty without Xwayland.
    const std::string& XDisplay() const { return x_display_; }
    pid_t Pid() const { return sway_pid_; }

    // What a client needs to reach the compositor: "WAYLAND_DISPLAY=..." and "XDG_RUNTIME_DIR=...",
    // for ChildProcess's environment (whose display argument gives DISPLAY, or none when empty).
    std::vector<std::string> WaylandEnvironment() const;

    // Presses and releases the key of this keysym name ("Insert", "Page_Up"), through wtype;
    // returns once the compositor has it. Throws when wtype fails.
    void Key(const std::string& name);
    // Moves the pointer to (x, y) on the output and clicks the left button there.
    void Click(int x, int y);
    // The output as it shows now, through grim.
    RgbImage Screenshot();
    // sway's log so far, for failure messages.
    std::string Log() const;

private:
    // A process of the fixture's own in a process group of its own, ended with the fixture. Its
    // output goes to log_name (stdout to the fixture with with_stdin); its environment is a
    // client's of this compositor unless variables are given.
    struct Helper;
    std::unique_ptr<Helper> Launch(const std::vector<std::string>& arguments, bool as_nobody, bool with_stdin,
                                   const std::string& log_name, std::vector<std::string> variables = {});
    // Runs a short command to its end (bounded); its wait status, or -1 when it ran over.
    int Run(const std::vector<std::string>& arguments, bool as_nobody, std::chrono::milliseconds limit,
            const std::string& log_name);
    std::vector<std::string> ClientVariables(bool with_x) const;
    void WaitForSocket();
    void WaitForXwayland();
    void StartPointer();
    void PointerCommand(const std::string& command);
    [[noreturn]] void Fail(const std::string& what);
    void StopAll();

    SwayOptions options_;
    TempDir files_;
    std::string runtime_dir_;
    std::string wayland_display_;
    std::string x_display_;
    pid_t sway_pid_ = -1;
    std::unique_ptr<Helper> sway_;
    std::unique_ptr<Helper> keyboard_;
    std::unique_ptr<Helper> pointer_;
};
