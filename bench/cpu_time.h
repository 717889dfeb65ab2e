// The CPU time a process has had, read the same way by every bench program that measures one: the
// scheduler's own statistics of each of its threads, so that a few milliseconds a second count
// exactly (clock ticks in /proc/PID/stat are 10 ms apart).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <stdexcept>
#include <string>

// All the threads of pid together, in nanoseconds.
inline long long CpuNanos(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder) throw std::runtime_error("no process " + std::to_string(pid) + " to read the CPU time of");
    long long total = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        FILE* file = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (!file) continue;
        long long nanos = 0;
        if (std::fscanf(file, "%lld", &nanos) == 1) total += nanos;
        std::fclose(file);
    }
    closedir(folder);
    return total;
}
