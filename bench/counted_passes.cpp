// The program as it ships, the real layer and Form1, with its event pump counted: after a second of
// warm-up it prints the main loop's passes per second over the measured seconds (argument 1,
// default 3), then ends the program with a click, as a user would. With "--log FILE" it instead runs
// until clicked and writes the time of every pump and, as "key TIME", of every key that reaches the
// program (CLOCK_MONOTONIC nanoseconds, one a line) to FILE as it ends, for bench_probe to count
// passes between a key press and the ramp.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/form1.h"
#include "platform/layer.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Hands every event to the program; notes when each key reaches it.
class StampedKeys : public WindowEvents {
public:
    StampedKeys(WindowEvents& program, std::vector<long long>& stamps) : program_(program), stamps_(stamps) {}
    void Load() override { program_.Load(); }
    void Paint() override { program_.Paint(); }
    void Click() override { program_.Click(); }
    void KeyDown(std::int16_t key_code, std::int16_t shift) override {
        stamps_.push_back(MonotonicNanos());
        program_.KeyDown(key_code, shift);
    }

private:
    WindowEvents& program_;
    std::vector<long long>& stamps_;
};

// Hands every call to the real window system; counts the pumps. While the exclusive mode is held a
// pass pumps twice, once in the frame's recovery step and once at its end.
class CountingWindowSystem : public WindowSystem {
public:
    CountingWindowSystem(WindowSystem& real, double seconds, std::string log_path)
        : real_(real), seconds_(seconds), log_path_(std::move(log_path)) {
        if (!log_path_.empty()) stamps_.reserve(1 << 22);
    }

    void RaiseLoad(WindowEvents& events) override {
        events_ = &events;
        if (log_path_.empty()) {
            real_.RaiseLoad(events);
            return;
        }
        StampedKeys keys(events, key_stamps_);
        real_.RaiseLoad(keys);
    }
    Status Show() override { return real_.Show(); }
    Status NativeHandle(HWND& window) override { return real_.NativeHandle(window); }
    std::string ProgramDirectory() override { return real_.ProgramDirectory(); }
    void ReportError(std::int32_t number, const std::string& text) override { real_.ReportError(number, text); }
    [[noreturn]] void EndProcess(int exit_status) override {
        if (!log_path_.empty()) WriteLog();
        real_.EndProcess(exit_status);
        std::abort();
    }

    void PumpEvents() override {
        if (!log_path_.empty()) {
            if (stamps_.size() < stamps_.capacity()) stamps_.push_back(MonotonicNanos());
            real_.PumpEvents();
            return;
        }
        real_.PumpEvents();
        const auto now = Clock::now();
        if (pumps_ == 0) started_ = now;
        ++pumps_;
        if (!measuring_ && now - started_ >= std::chrono::seconds(1)) {
            measuring_ = true;
            measure_start_ = now;
            pumps_at_start_ = pumps_;
        }
        if (measuring_ && now - measure_start_ >= std::chrono::duration<double>(seconds_)) {
            const double elapsed = std::chrono::duration<double>(now - measure_start_).count();
            const double passes = static_cast<double>(pumps_ - pumps_at_start_) / 2.0;
            std::printf("passes_per_second %.1f\n", passes / elapsed);
            std::fflush(stdout);
            events_->Click();
        }
    }

private:
    void WriteLog() {
        FILE* file = std::fopen(log_path_.c_str(), "w");
        if (!file) return;
        for (long long stamp : stamps_) std::fprintf(file, "%lld\n", stamp);
        for (long long stamp : key_stamps_) std::fprintf(file, "key %lld\n", stamp);
        std::fclose(file);
    }

    WindowSystem& real_;
    double seconds_;
    std::string log_path_;
    std::vector<long long> stamps_;
    std::vector<long long> key_stamps_;
    WindowEvents* events_ = nullptr;
    long long pumps_ = 0;
    long long pumps_at_start_ = 0;
    bool measuring_ = false;
    Clock::time_point started_;
    Clock::time_point measure_start_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string log_path;
    double seconds = 3.0;
    if (argc > 2 && std::strcmp(argv[1], "--log") == 0) log_path = argv[2];
    else if (argc > 1 && std::atof(argv[1]) > 0) seconds = std::atof(argv[1]);
    Layer layer;
    CountingWindowSystem window(layer.Window(), seconds, log_path);
    Form1 form(window, layer.Graphics());
    window.RaiseLoad(form);
    window.EndProcess(0);
}
