// The program as it ships, the real layer and Form1, with its event pump counted: after a second of
// warm-up it prints the main loop's passes per second over the measured seconds (argument 1,
// default 3), then ends the program with a click, as a user would.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/form1.h"
#include "platform/layer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hands every call to the real window system; counts the pumps. While the exclusive mode is held a
// pass pumps twice, once in the frame's recovery step and once at its end.
class CountingWindowSystem : public WindowSystem {
public:
    CountingWindowSystem(WindowSystem& real, double seconds) : real_(real), seconds_(seconds) {}

    void RaiseLoad(WindowEvents& events) override {
        events_ = &events;
        real_.RaiseLoad(events);
    }
    Status Show() override { return real_.Show(); }
    Status NativeHandle(HWND& window) override { return real_.NativeHandle(window); }
    std::string ProgramDirectory() override { return real_.ProgramDirectory(); }
    void ReportError(std::int32_t number, const std::string& text) override { real_.ReportError(number, text); }
    [[noreturn]] void EndProcess(int exit_status) override {
        real_.EndProcess(exit_status);
        std::abort();
    }

    void PumpEvents() override {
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
    WindowSystem& real_;
    double seconds_;
    WindowEvents* events_ = nullptr;
    long long pumps_ = 0;
    long long pumps_at_start_ = 0;
    bool measuring_ = false;
    Clock::time_point started_;
    Clock::time_point measure_start_;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    Layer layer;
    CountingWindowSystem window(layer.Window(), seconds > 0 ? seconds : 3.0);
    Form1 form(window, layer.Graphics());
    window.RaiseLoad(form);
    window.EndProcess(0);
}
