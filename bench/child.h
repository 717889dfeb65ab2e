// The program a bench probe measures, run as its child: in a process group of its own, pinned to
// one processor where told, its every wait bounded, and killed with whatever it forked when the
// probe is done with it.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class Child {
public:
    // program[0] is a path; cpu -1 leaves the child wherever the scheduler puts it.
    Child(const std::vector<std::string>& program, int cpu) {
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            setpgid(0, 0);
            if (cpu >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
            }
            std::vector<char*> argv;
            for (const std::string& part : program) argv.push_back(const_cast<char*>(part.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            std::fprintf(stderr, "could not run %s: %s\n", argv[0], std::strerror(errno));
            _exit(127);
        }
    }
    ~Child() {
        if (!ended_) {
            kill(-pid_, SIGKILL);
            Wait(std::chrono::seconds(2));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Running() {
        if (ended_) return false;
        if (wait4(pid_, &status_, WNOHANG, &usage_) == pid_) ended_ = true;
        return !ended_;
    }
    bool Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Running()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Peak resident memory of the ended process, in KiB.
    long PeakKib() const { return usage_.ru_maxrss; }
    // The wait status of the ended process.
    int WaitStatus() const { return status_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    rusage usage_{};
};
