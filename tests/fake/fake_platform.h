// The scripted layer for behaviour tests: one fake that is both the graphics platform and the window
// system. It records every call the program makes, in order, as readable text in one log, delivers
// scripted events at chosen pumps, and hands out scripted results, failures and ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/window_system.h"
#include "display/platform.h"

// Thrown by EndProcess. It derives from nothing, so no handler of the program can swallow it and a
// test sees the process end from whatever depth it ended at.
struct ProcessEnded {
    int status;
};

// Thrown by the pump once the pump limit is passed, so a test whose program never ends fails
// instead of hanging. Like ProcessEnded, no program code can catch it.
struct PumpLimitReached {
    int pumps;
};

struct FakeEvent {
    enum class Kind { Paint, Click, KeyDown };
    Kind kind = Kind::Paint;
    std::int16_t key_code = 0;
    std::int16_t shift = 0;

    static FakeEvent Paint() { return {Kind::Paint, 0, 0}; }
    static FakeEvent Click() { return {Kind::Click, 0, 0}; }
    static FakeEvent KeyDown(std::int16_t key_code, std::int16_t shift = 0) { return {Kind::KeyDown, key_code, shift}; }
};

class FakeDirectX7;
class FakeDirectDraw7;
class FakeSurface;
class FakeFont;
class FakeGammaControl;

// Log entries are "object.Operation(arguments)": the objects are platform, dx, dd, primary, back,
// backdrop (backdrop#2, #3 ... for each new one), font, gamma and ws (the window system); a
// dispatched event is logged as event.Load, event.Paint, event.Click or event.KeyDown(key,shift).
// Flags are minimal lower-case hex (0x51), colours six-digit hex (0x0000FF), status codes eight.
// An operation is named by the entry's text before "(", e.g. "dd.SetDisplayMode".
class FakePlatform : public Platform, public WindowSystem {
public:
    static constexpr HWND kDefaultWindow = 0x1234;
    static constexpr const char* kDefaultDirectory = "/opt/varnok";

    FakePlatform();
    ~FakePlatform() override;

    // Events. A pump first takes the events scripted for its number (1 for the first call of
    // PumpEvents) onto the end of the pending queue, then dispatches the queue in order until it is
    // empty. A pump nested inside a dispatched Paint therefore takes its own scripted events and also
    // whatever the outer pump had not dispatched yet, as a real window system's queue would.
    void DeliverAtPump(int pump, FakeEvent event);
    // Pending for the next pump.
    void QueueEvent(FakeEvent event);
    // Dispatched from inside the n-th call of an operation, after it is logged, as a window system
    // does that sends a message while it shows a window.
    void DeliverDuring(const std::string& operation, int call, FakeEvent event);

    // Results of TestCooperativeLevel from its first_call-th call on; every other call gives 0.
    void ScriptCooperativeResults(std::vector<std::int32_t> results, int first_call = 1);
    // The n-th call of the operation returns this failing status and leaves its outputs untouched.
    void FailAt(const std::string& operation, int call, std::int32_t code, std::string text);
    // The n-th call of the operation throws std::bad_alloc after it is logged, as a layer operation
    // does whose memory ran out.
    void RunOutOfMemoryAt(const std::string& operation, int call);
    // Readings for the next calls of TickCount, in order; once they are used up, the clock is read.
    void ScriptTicks(std::vector<std::int32_t> ticks);
    void SetClock(std::int32_t tick);
    // What GetSurfaceDesc reports for the back buffer; 640 x 480 unless set.
    void SetBackBufferSize(std::int32_t width, std::int32_t height);
    void SetProgramDirectory(std::string directory);
    void SetWindowHandle(HWND window);
    // The pump after this many throws PumpLimitReached; 10000 unless set.
    void SetPumpLimit(int pumps);
    // What GetCaps reports as the hardware's and the emulation's lCaps2, and the ramp GetGammaRamp
    // hands out.
    void SetHardwareCaps2(std::int32_t caps2);
    void SetEmulationCaps2(std::int32_t caps2);
    void SetDeviceRamp(const DDGAMMARAMP& ramp);

    // Raises Load and returns the status the process ended with. A program that runs past the pump
    // limit, or whose Load returns, becomes a std::runtime_error that says so.
    int Run(WindowEvents& events);

    // What happened.
    const std::vector<std::string>& Log() const { return log_; }
    // The log from entry `first` on.
    std::vector<std::string> LogFrom(std::size_t first) const;
    // Index of the first entry equal to `entry` at or after `from`, or Log().size() if none.
    std::size_t Find(const std::string& entry, std::size_t from = 0) const;
    // How many calls the operation has had.
    int Calls(const std::string& operation) const;
    int Pumps() const { return pumps_; }
    const std::vector<std::pair<std::int32_t, std::string>>& ReportedErrors() const { return reported_; }
    // The last ramp handed to SetGammaRamp.
    const DDGAMMARAMP& LastSetRamp() const { return last_set_ramp_; }

    // Platform.
    Status CreateDirectX7(std::shared_ptr<DirectX7>& dx) override;
    Status CreateStdFont(std::shared_ptr<StdFont>& font) override;

    // WindowSystem.
    void RaiseLoad(WindowEvents& events) override;
    Status Show() override;
    Status NativeHandle(HWND& window) override;
    void PumpEvents() override;
    std::string ProgramDirectory() override;
    void ReportError(std::int32_t number, const std::string& text) override;
    [[noreturn]] void EndProcess(int exit_status) override;

private:
    friend class FakeDirectX7;
    friend class FakeDirectDraw7;
    friend class FakeSurface;
    friend class FakeFont;
    friend class FakeGammaControl;

    // Logs the entry, counts the call of its operation, dispatches what is scripted inside it and
    // returns its scripted status.
    Status Call(const std::string& operation, const std::string& arguments);
    void Dispatch(const FakeEvent& event);
    std::string NextName(const std::string& kind);

    std::vector<std::string> log_;
    std::map<std::string, int> calls_;
    std::map<std::pair<std::string, int>, Status> failures_;
    std::set<std::pair<std::string, int>> out_of_memory_;
    std::map<std::pair<std::string, int>, std::vector<FakeEvent>> during_;
    std::map<int, std::vector<FakeEvent>> at_pump_;
    std::deque<FakeEvent> pending_;
    std::map<int, std::int32_t> cooperative_results_;
    std::deque<std::int32_t> ticks_;
    std::map<std::string, int> names_made_;
    std::vector<std::pair<std::int32_t, std::string>> reported_;

    WindowEvents* events_ = nullptr;
    int pumps_ = 0;
    int pump_limit_ = 10000;
    std::int32_t clock_ = 0;
    std::int32_t back_width_ = 640;
    std::int32_t back_height_ = 480;
    std::string directory_ = kDefaultDirectory;
    HWND window_ = kDefaultWindow;
    std::int32_t hardware_caps2_ = 0;
    std::int32_t emulation_caps2_ = 0;
    DDGAMMARAMP device_ramp_;
    DDGAMMARAMP last_set_ramp_;
};
