// sway headless for the tests: its configuration and runtime directory, the bounded waits until it,
// its seat and Xwayland take clients, the helpers that type, click and take pictures, and the end of
// every process it started.
#include "sway_headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kStartLimit{10};
constexpr std::chrono::milliseconds kCommandLimit{5000};
constexpr std::chrono::milliseconds kEndLimit{3000};
// nobody and nogroup on Debian.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// The names file that sway's own exec writes: its socket's name, then Xwayland's display.
constexpr const char* kNamesFile = "names";

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The test's own environment without anything that names a display server, plus these.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
    static const char* const kDropped[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "WAYLAND_SOCKET=",
                                           "SWAYSOCK=", "XAUTHORITY=", "SDL_VIDEODRIVER="};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        bool dropped = false;
        for (const char* name : kDropped) dropped = dropped || variable.rfind(name, 0) == 0;
        if (!dropped) variables.push_back(variable);
    }
    variables.insert(variables.end(), added.begin(), added.end());
    return variables;
}

std::string Tail(const std::string& text, std::size_t characters = 3000) {
    return text.size() <= characters ? text : "..." + text.substr(text.size() - characters);
}

// Waits for the process to end, up to the limit; its wait status, or nothing.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

struct SwayHeadless::Helper {
    pid_t pid = -1;
    // The helper's standard input and output, where it talks to the fixture; -1 for none.
    int to = -1;
    int from = -1;
    std::string buffered;

    ~Helper() { End(); }

    // Asks the whole group to end, then makes it: sway puts Xwayland in its own group.
    void End() {
        if (to >= 0) close(to);
        to = -1;
        if (pid > 0) {
            kill(-pid, SIGTERM);
            if (!WaitFor(pid, kEndLimit)) {
                kill(-pid, SIGKILL);
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            // What the leader forked and left behind (Xwayland after sway) ends too.
            kill(-pid, SIGKILL);
            const auto deadline = Clock::now() + kEndLimit;
            while (!LiveProcessesOf(pid).empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
            pid = -1;
        }
        if (from >= 0) close(from);
        from = -1;
    }

    // One line of the helper's output, within the limit; false when none comes.
    bool ReadLine(std::string& line, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const std::size_t end = buffered.find('\n');
            if (end != std::string::npos) {
                line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{from, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            const ssize_t got = read(from, chunk, sizeof chunk);
            if (got <= 0) return false;
            buffered.append(chunk, static_cast<std::size_t>(got));
        }
    }
};

std::unique_ptr<SwayHeadless::Helper> SwayHeadless::Launch(const std::vector<std::string>& arguments, bool as_nobody,
                                                            bool with_stdin, const std::string& log_name,
                                                            std::vector<std::string> variables) {
    if (variables.empty()) variables = ClientVariables(!x_display_.empty());
    std::vector<std::string> command;
    if (as_nobody)
        // The parent's death ends sway too: a credential change clears what prctl set before it.
        command = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNogroup),
                   "--clear-groups", "--pdeathsig", "KILL"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Built before the fork: the child may only make async-signal-safe calls.
    std::vector<char*> argv, envp;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string log_path = files_.File(log_name);

    int input[2] = {-1, -1}, output[2] = {-1, -1};
    if (with_stdin && (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0))
        throw std::runtime_error(SystemError("pipe"));
    auto helper = std::make_unique<Helper>();
    helper->pid = fork();
    if (helper->pid < 0) throw std::runtime_error(SystemError("fork"));
    if (helper->pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = with_stdin ? input[0] : open("/dev/null", O_RDONLY);
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int out = with_stdin ? output[1] : log;
        if (in < 0 || log < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(log, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    setpgid(helper->pid, helper->pid);
    if (with_stdin) {
        close(input[0]);
        close(output[1]);
        helper->to = input[1];
        helper->from = output[0];
    }
    return helper;
}

int SwayHeadless::Run(const std::vector<std::string>& arguments, bool as_nobody, std::chrono::milliseconds limit,
                      const std::string& log_name) {
    std::unique_ptr<Helper> helper = Launch(arguments, as_nobody, false, log_name);
    const std::optional<int> status = WaitFor(helper->pid, limit);
    if (!status) return -1;
    helper->pid = -1;
    return *status;
}

std::vector<std::string> SwayHeadless::ClientVariables(bool with_x) const {
    std::vector<std::string> added = WaylandEnvironment();
    if (with_x) added.push_back("DISPLAY=" + x_display_);
    return EnvironmentWith(added);
}

std::vector<std::string> SwayHeadless::WaylandEnvironment() const {
    return {"WAYLAND_DISPLAY=" + wayland_display_, "XDG_RUNTIME_DIR=" + runtime_dir_};
}

SwayHeadless::SwayHeadless(const SwayOptions& options) : options_(options) {
    // sway's own directory: nobody's, as sway wants it, and reached by root regardless of its mode.
    char pattern[] = "/tmp/varnok-sway-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(SystemError("mkdtemp"));
    runtime_dir_ = pattern;
    if (chown(runtime_dir_.c_str(), kNobody, kNogroup) != 0 || chmod(runtime_dir_.c_str(), 0700) != 0) {
        const std::string error = SystemError("chown " + runtime_dir_);
        std::filesystem::remove_all(runtime_dir_);
        throw std::runtime_error(error);
    }
    try {
        const std::string names = runtime_dir_ + "/" + kNamesFile;
        std::ofstream config(runtime_dir_ + "/config");
        config << "output HEADLESS-1 mode " << options_.width << "x" << options_.height << "@" << options_.refresh_hz
               << "Hz\n";
        // force: started with sway, not at the first X client (enable is lazy in sway 1.7).
        config << "xwayland " << (options_.xwayland ? "force" : "disable") << "\n";
        // sway names its socket itself, and Xwayland's display: it tells its children.
        config << "exec sh -c 'printf \"%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" \"$DISPLAY\" > " << names << ".new && mv "
               << names << ".new " << names << "'\n";
        config.close();
        if (!config) throw std::runtime_error("could not write sway's configuration in " + runtime_dir_);
        // sway's own environment holds nothing of the test's: no display server to nest in.
        sway_ = Launch({"sway", "-c", runtime_dir_ + "/config", "-d"}, true, false, "sway.log",
                       {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + runtime_dir_, "XDG_RUNTIME_DIR=" + runtime_dir_,
                        "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
        sway_pid_ = sway_->pid;
        WaitForSocket();
        if (options_.xwayland) WaitForXwayland();
        // A keyboard for the seat from the start: each wtype brings its own and takes it away at its
        // end, and a seat without one loses the first key of the next.
        keyboard_ = Launch({"wtype", "-s", "600000", "-k", "F24"}, false, false, "wtype-hold.log");
        StartPointer();
        const std::string swaysock_pattern = "sway-ipc.";
        std::string swaysock;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_dir_))
            if (entry.path().filename().string().rfind(swaysock_pattern, 0) == 0) swaysock = entry.path();
        // The seat has both devices once sway lists them.
        std::string inputs;
        const auto deadline = Clock::now() + kStartLimit;
        for (;;) {
            const int status = Run({"sh", "-c", "SWAYSOCK='" + swaysock + "' swaymsg -r -t get_inputs > '" +
                                                    files_.File("inputs.json") + "'"},
                                   false, kCommandLimit, "swaymsg.log");
            inputs = ReadWholeFile(files_.File("inputs.json"));
            if (status == 0 && inputs.find("\"type\": \"keyboard\"") != std::string::npos &&
                inputs.find("\"type\": \"pointer\"") != std::string::npos)
                break;
            if (Clock::now() >= deadline) Fail("the seat has no keyboard and pointer: " + inputs);
            std::this_thread::sleep_for(50ms);
        }
    } catch (...) {
        StopAll();
        throw;
    }
}

SwayHeadless::~SwayHeadless() { StopAll(); }

void SwayHeadless::StopAll() {
    pointer_.reset();
    keyboard_.reset();
    sway_.reset();
    sway_pid_ = -1;
    std::error_code ignored;
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ignored);
}

void SwayHeadless::Fail(const std::string& what) {
    throw std::runtime_error("sway headless: " + what + "\nsway's log:\n" + Tail(Log()));
}

std::string SwayHeadless::Log() const { return ReadWholeFile(files_.File("sway.log")); }

void SwayHeadless::WaitForSocket() {
    const std::string names_path = runtime_dir_ + "/" + kNamesFile;
    const auto deadline = Clock::now() + kStartLimit;
    for (;;) {
        if (WaitFor(sway_->pid, 0ms)) {
            sway_->pid = -1;
            Fail("sway ended at its start");
        }
        std::ifstream names(names_path);
        std::string wayland, x;
        if (std::getline(names, wayland) && std::getline(names, x) && !wayland.empty()) {
            // Answering means a round trip, not only a socket that exists.
            wl_display* display = wl_display_connect((runtime_dir_ + "/" + wayland).c_str());
            const bool answers = display && wl_display_roundtrip(display) >= 0;
            if (display) wl_display_disconnect(display);
            if (answers) {
                wayland_display_ = wayland;
                x_display_ = options_.xwayland ? x : "";
                if (options_.xwayland && x_display_.empty()) Fail("sway started without Xwayland");
                return;
            }
        }
        if (Clock::now() >= deadline) Fail("its socket does not answer within " + std::to_string(kStartLimit.count()) + " s");
        std::this_thread::sleep_for(20ms);
    }
}

void SwayHeadless::WaitForXwayland() {
    // Xwayland runs as nobody and admits nobody alone; its owner lets root in. xhost's first
    // connection also waits until Xwayland is up, and a lazy one would start it.
    const auto deadline = Clock::now() + kStartLimit;
    for (;;) {
        const int status = Run({"xhost", "+si:localuser:root"}, true, kCommandLimit, "xhost.log");
        if (status == 0) return;
        if (Clock::now() >= deadline)
            Fail("Xwayland on " + x_display_ + " does not let root in: " + ReadWholeFile(files_.File("xhost.log")));
        std::this_thread::sleep_for(50ms);
    }
}

void SwayHeadless::StartPointer() {
    pointer_ = Launch({VARNOK_VIRTUAL_POINTER, std::to_string(options_.width), std::to_string(options_.height)}, false,
                      true, "pointer.log");
    std::string line;
    if (!pointer_->ReadLine(line, kCommandLimit) || line != "ready")
        Fail("the virtual pointer did not start: " + ReadWholeFile(files_.File("pointer.log")));
}

void SwayHeadless::PointerCommand(const std::string& command) {
    const std::string line = command + "\n";
    std::string answer;
    if (write(pointer_->to, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        !pointer_->ReadLine(answer, kCommandLimit) || answer != "ok")
        Fail("the virtual pointer did not take \"" + command + "\": " + answer + " " +
             ReadWholeFile(files_.File("pointer.log")));
}

void SwayHeadless::Key(const std::string& name) {
    const int status = Run({"wtype", "-k", name}, false, kCommandLimit, "wtype.log");
    if (status != 0)
        Fail("wtype -k " + name + " failed (" + (status < 0 ? "ran over" : DescribeWaitStatus(status)) +
             "): " + ReadWholeFile(files_.File("wtype.log")));
}

void SwayHeadless::Click(int x, int y) {
    PointerCommand("move " + std::to_string(x) + " " + std::to_string(y));
    PointerCommand("click");
}

RgbImage SwayHeadless::Screenshot() {
    const std::string path = files_.File("screenshot.ppm");
    std::filesystem::remove(path);
    const int status = Run({"grim", "-t", "ppm", path}, false, kCommandLimit, "grim.log");
    if (status != 0)
        Fail("grim failed (" + (status < 0 ? std::string("ran over") : DescribeWaitStatus(status)) +
             "): " + ReadWholeFile(files_.File("grim.log")));
    return ParsePpm(ReadWholeFile(path));
}
