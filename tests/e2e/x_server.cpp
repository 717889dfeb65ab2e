// Starting and stopping the end-to-end tests' X servers: Xorg with the dummy driver, or Xvfb.
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Bounds the whole wait for the display number in Launch, not each poll.
constexpr auto kStartLimit = std::chrono::seconds(20);
// Applies to each wait in Stop, which can therefore take up to twice as long.
constexpr auto kStopLimit = std::chrono::seconds(5);

// Keeps the last length bytes and marks the cut: "abcdef" with length 4 gives "...cdef".
std::string Tail(const std::string& text, std::size_t length) {
    return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

// Polls because waitpid has no time limit of its own. ECHILD means there is no such child left to
// wait for, which counts as ended. The status is checked before the deadline, so even a zero limit
// gets one look.
bool WaitForChild(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

XServer::XServer(const std::string& config_path, const std::vector<std::string>& extra_arguments) {
    if (access(config_path.c_str(), R_OK) != 0)
        throw std::runtime_error("cannot read the X server configuration " + config_path);
    const std::string log_path = files_.File("Xorg.log");
    // -noreset keeps the server from resetting itself when its last client disconnects, so a
    // test's clients may come and go.
    std::vector<std::string> arguments{"-config", config_path, "-noreset", "-nolisten", "tcp", "-logfile", log_path};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    Launch("Xorg", std::move(arguments), log_path);
}

XServer::XServer(const XvfbWithoutRandr& screen) {
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
    // The empty log path tells Launch that there is no log to quote in an error.
    Launch("Xvfb", {"-screen", "0", size, "-nolisten", "tcp", "-extension", "RANDR"}, "");
}

void XServer::Launch(const std::string& program, std::vector<std::string> arguments, const std::string& log_path) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs this process starts; the child lifts it
    // again for the write end alone.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    arguments.insert(arguments.begin(), program);
    arguments.push_back("-displayfd");
    arguments.push_back(std::to_string(fds[1]));
    std::vector<char*> argv;
    // argv points into the strings of arguments, so that vector must not change from here until
    // the exec.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        // Its own group, so that a terminal's Ctrl-C reaches the test first and the destructor
        // still gets to stop the server.
        setpgid(0, 0);
        fcntl(fds[1], F_SETFD, 0);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execvp(program.c_str(), argv.data());
        // Status 127 is how the parent recognises a failed exec. _exit skips the exit handlers and
        // buffered output copied from the test process.
        _exit(127);
    }
    // While the parent held this end open, read would never report the end of the pipe when the
    // server dies.
    close(fds[1]);
    // The server writes the display number and a newline once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    bool ended = false;
    while (!ended && number.find('\n') == std::string::npos) {
        // Worked out anew on each pass, so that interrupted polls and a number arriving in pieces
        // do not stretch the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{fds[0], POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[32];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) ended = true;
        else number.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);

    if (number.find('\n') == std::string::npos) {
        // A server that closed the pipe has ended or is about to: take its status if it comes.
        int status = 0;
        bool exited = false;
        // After a closed pipe the exit status gets up to 2 s to arrive; after a timeout it is
        // checked just once.
        auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(ended ? 2 : 0);
        do {
            exited = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (!exited && std::chrono::steady_clock::now() < grace);
        // The child has been reaped and its pid may be reused, so Stop must not signal it.
        // Otherwise Stop ends the server here, since a constructor that throws gets no destructor
        // call.
        if (exited) pid_ = -1;
        Stop();
        std::string reason;
        if (exited && WIFEXITED(status) && WEXITSTATUS(status) == 127)
            reason = program + " could not be run; install xserver-xorg-core and xserver-xorg-video-dummy, or xvfb";
        else if (exited)
            reason = program + " ended before accepting clients (" + DescribeWaitStatus(status) + ")";
        else
            reason = program + " did not come up within " + std::to_string(kStartLimit.count()) + " s";
        if (!log_path.empty()) reason += "\n" + program + " log:\n" + Tail(ReadWholeFile(log_path), 3000);
        throw std::runtime_error(reason);
    }
    display_name_ = ":" + number.substr(0, number.find('\n'));
}

XServer::~XServer() {
    // Runs before files_ is destroyed, so the server is stopped before its log directory goes.
    Stop();
}

void XServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!WaitForChild(pid_, kStopLimit)) {
        // The negative pid addresses the process group that the child made for itself in Launch,
        // which includes helpers it started.
        kill(-pid_, SIGKILL);
        WaitForChild(pid_, kStopLimit);
    }
    pid_ = -1;
}

void XServer::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    WaitForChild(pid_, kStopLimit);
    pid_ = -1;
    // SIGKILL leaves the server no chance to remove these files itself. For ":7" they are
    // /tmp/.X7-lock and /tmp/.X11-unix/X7.
    const std::string number = display_name_.substr(1);
    unlink(("/tmp/.X" + number + "-lock").c_str());
    unlink(("/tmp/.X11-unix/X" + number).c_str());
}
