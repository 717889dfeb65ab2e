// Processes and scratch files for the end-to-end tests: a temporary directory that removes itself,
// and a child process in its own process group whose every wait is bounded and which never
// outlives its owner, together with whatever it forked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Copies an executable file, keeping it executable.
void CopyExecutable(const std::string& from, const std::string& to);
std::string ReadWholeFile(const std::string& path);

// A wait status in words, for failure messages: "exit status 3", "killed by signal 9".
std::string DescribeWaitStatus(int status);

// The CPU time a process has used so far, user and system, all its threads, in seconds (from
// /proc/PID/stat); nothing when the process is gone.
std::optional<double> CpuSeconds(pid_t pid);

// A process as /proc lists it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    // R, S, T (stopped), and so on; zombies are not listed.
    char state = 0;
    std::string name;
};
// Every process that has not ended yet.
std::vector<ProcessEntry> LiveProcesses();
// Those of a process group, and of them those that carry this name when one is given.
std::vector<pid_t> LiveProcessesOf(pid_t group, const std::string& name = "");

class ChildProcess {
public:
    // Runs program with no arguments in working_dir, with DISPLAY set to display (left unset when
    // display is empty) and no other display server in reach; its stdout and stderr go to files in
    // output_dir. Each "NAME=value" of environment is set for it in place of any NAME the test
    // itself has: a Wayland compositor is reached through WAYLAND_DISPLAY and XDG_RUNTIME_DIR there.
    ChildProcess(const std::string& program, const std::string& working_dir, const std::string& display,
                 const std::string& output_dir, const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // The wait status once the process has ended, or nothing if it is still running at the limit.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    void Signal(int signal_number);
    // Ends the whole process group at once: the program and anything it forked.
    void KillGroup();
    std::string Stdout() const { return ReadWholeFile(stdout_path_); }
    std::string Stderr() const { return ReadWholeFile(stderr_path_); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string stdout_path_;
    std::string stderr_path_;
};
