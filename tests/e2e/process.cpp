// Temporary directories and bounded child processes for the end-to-end tests.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnok-e2e-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error(SystemError("mkdtemp " + pattern));
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void CopyExecutable(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string DescribeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

std::optional<double> CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The command name in parentheses may hold spaces; the fields after it are fixed: utime and
    // stime are the 12th and 13th after the closing parenthesis (fields 14 and 15 of the line).
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 0; i < 11; ++i) fields >> field;
    unsigned long long user_ticks = 0, system_ticks = 0;
    if (!(fields >> user_ticks >> system_ticks)) return std::nullopt;
    return static_cast<double>(user_ticks + system_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<ProcessEntry> LiveProcesses() {
    std::vector<ProcessEntry> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
        const std::string number = entry.path().filename().string();
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // pid (comm) state ppid pgrp ...; the name may hold spaces and parentheses.
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcessEntry process;
        process.pid = static_cast<pid_t>(std::stol(number));
        process.name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 1));
        long parent = 0, group = 0;
        if (!(rest >> process.state >> parent >> group) || process.state == 'Z') continue;
        process.parent = static_cast<pid_t>(parent);
        process.group = static_cast<pid_t>(group);
        found.push_back(process);
    }
    return found;
}

std::vector<pid_t> LiveProcessesOf(pid_t group, const std::string& name) {
    std::vector<pid_t> found;
    for (const ProcessEntry& process : LiveProcesses())
        if (process.group == group && (name.empty() || process.name == name)) found.push_back(process.pid);
    return found;
}

ChildProcess::ChildProcess(const std::string& program, const std::string& working_dir, const std::string& display,
                           const std::string& output_dir, const std::vector<std::string>& environment)
    : stdout_path_(output_dir + "/stdout.txt"), stderr_path_(output_dir + "/stderr.txt") {
    // The environment is built before the fork: the child may only make async-signal-safe calls.
    // The flip's pacing too is the test's to choose, not the shell's that runs the tests, and so is
    // the session bus, which a test's program must not reach.
    std::vector<std::string> replaced{"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "VARNOK_VSYNC=",
                                      "DBUS_SESSION_BUS_ADDRESS="};
    for (const std::string& variable : environment) replaced.push_back(variable.substr(0, variable.find('=') + 1));
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string variable = *entry;
        // Keep the program on our server: no other display and no forced SDL video driver.
        bool dropped = false;
        for (const std::string& name : replaced) dropped = dropped || variable.rfind(name, 0) == 0;
        if (!dropped) variables.push_back(variable);
    }
    if (!display.empty()) variables.push_back("DISPLAY=" + display);
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(SystemError("fork"));
    if (pid_ == 0) {
        setpgid(0, 0);
        int null_in = open("/dev/null", O_RDONLY);
        int out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_in < 0 || out < 0 || err < 0 || chdir(working_dir.c_str()) != 0) _exit(126);
        dup2(null_in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    // Set the group from both sides so that a signal to the group can never miss the child.
    setpgid(pid_, pid_);
}

ChildProcess::~ChildProcess() {
    KillGroup();
}

bool ChildProcess::Running() {
    return !WaitForExit(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            break;
        }
        if (done < 0 && errno != EINTR) throw std::runtime_error(SystemError("waitpid"));
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void ChildProcess::Signal(int signal_number) {
    if (!status_) kill(pid_, signal_number);
}

void ChildProcess::KillGroup() {
    if (pid_ <= 0) return;
    // The group outlives its leader while a forked member (a dialog, say) is still alive.
    kill(-pid_, SIGKILL);
    if (!status_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
}
