// The scripted layer's objects: the root object, the display device, surfaces, the font and the
// gamma control, each logging its calls through the one FakePlatform that made it.
#include "tests/fake/fake_platform.h"

#include <cstdio>
#include <new>
#include <stdexcept>

namespace {

// Lower-case hex without padding, as in "0x218". The cast shows a negative value by its 32 bits:
// -1 becomes "0xffffffff".
std::string Flags(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// Pads to six upper-case digits, so 255 reads "0x0000FF".
std::string Colour(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(value));
    return text;
}

// Pads to eight digits; expected::Reported formats error numbers the same way, and the two must
// agree for its entries to match.
std::string Code(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Number(std::int32_t value) { return std::to_string(value); }

// The fields the program sets are always shown; any other field only when it is not zero, so a
// stray value shows up in the log.
std::string Describe(const DDSURFACEDESC2& desc) {
    // The order of the fields is part of the log format, since tests compare whole entries. A
    // primary surface with one back buffer reads "flags=0x21,caps=0x218,back=1".
    std::string text = "flags=" + Flags(desc.lFlags) + ",caps=" + Flags(desc.ddsCaps.lCaps);
    if (desc.lWidth != 0) text += ",w=" + Number(desc.lWidth);
    if (desc.lHeight != 0) text += ",h=" + Number(desc.lHeight);
    if (desc.lBackBufferCount != 0) text += ",back=" + Number(desc.lBackBufferCount);
    if (desc.lPitch != 0) text += ",pitch=" + Number(desc.lPitch);
    if (desc.lRefreshRate != 0) text += ",refresh=" + Number(desc.lRefreshRate);
    if (desc.ddsCaps.lCaps2 != 0) text += ",caps2=" + Flags(desc.ddsCaps.lCaps2);
    if (desc.ddsCaps.lCaps3 != 0) text += ",caps3=" + Flags(desc.ddsCaps.lCaps3);
    if (desc.ddsCaps.lCaps4 != 0) text += ",caps4=" + Flags(desc.ddsCaps.lCaps4);
    if (desc.ddpfPixelFormat.lFlags != 0 || desc.ddpfPixelFormat.lRGBBitCount != 0) text += ",pixelformat";
    return text;
}

// Follows the same rule as the surface description: lCaps always, the others only when set, so a
// plain request reads "caps=0x4".
std::string Describe(const DDSCAPS2& caps) {
    std::string text = "caps=" + Flags(caps.lCaps);
    if (caps.lCaps2 != 0) text += ",caps2=" + Flags(caps.lCaps2);
    if (caps.lCaps3 != 0) text += ",caps3=" + Flags(caps.lCaps3);
    if (caps.lCaps4 != 0) text += ",caps4=" + Flags(caps.lCaps4);
    return text;
}

std::string Describe(const FakeEvent& event) {
    switch (event.kind) {
        case FakeEvent::Kind::Paint: return "event.Paint";
        case FakeEvent::Kind::Click: return "event.Click";
        case FakeEvent::Kind::KeyDown:
            return "event.KeyDown(" + Flags(event.key_code) + "," + Number(event.shift) + ")";
    }
    return "event.?";
}

}  // namespace

// Keeps no size or face name; the log entry is the whole effect. The status comes from
// FakePlatform::Call, so each setter can be scripted to fail.
class FakeFont : public StdFont {
public:
    FakeFont(FakePlatform& fake, std::string name) : fake_(fake), name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

    Status SetSize(std::int16_t points) override { return fake_.Call(name_ + ".SetSize", Number(points)); }
    Status SetName(const std::string& name) override { return fake_.Call(name_ + ".SetName", name); }

private:
    // A reference, not ownership: the platform must outlive the objects it hands out, here and in
    // the classes below.
    FakePlatform& fake_;
    std::string name_;
};

// Reading and setting use separate ramps in the platform. A ramp that was set does not come back
// from GetGammaRamp, which keeps returning the scripted device ramp.
class FakeGammaControl : public DirectDrawGammaControl {
public:
    explicit FakeGammaControl(FakePlatform& fake) : fake_(fake) {}

    Status GetGammaRamp(std::int32_t flags, DDGAMMARAMP& ramp) override {
        Status status = fake_.Call("gamma.GetGammaRamp", Flags(flags));
        // A failed read leaves the caller's ramp as it was.
        if (!status.Failed()) ramp = fake_.device_ramp_;
        return status;
    }
    Status SetGammaRamp(std::int32_t flags, const DDGAMMARAMP& ramp) override {
        Status status = fake_.Call("gamma.SetGammaRamp", Flags(flags));
        // Only a ramp whose call succeeded is remembered as the last one set.
        if (!status.Failed()) fake_.last_set_ramp_ = ramp;
        return status;
    }

private:
    FakePlatform& fake_;
};

// One class plays the primary, the back buffer and the backdrop; the name given at creation tells
// them apart in the log. No pixels are kept: drawing calls only write entries.
class FakeSurface : public DirectDrawSurface7 {
public:
    FakeSurface(FakePlatform& fake, std::string name, std::int32_t width, std::int32_t height)
        : fake_(fake), name_(std::move(name)), width_(width), height_(height) {}
    const std::string& Name() const { return name_; }

    // Gives the log a name for a surface passed as an argument: "null" for an empty pointer,
    // "foreign" for an object that is not a FakeSurface.
    static std::string NameOf(const std::shared_ptr<DirectDrawSurface7>& surface) {
        if (!surface) return "null";
        const auto* fake = dynamic_cast<const FakeSurface*>(surface.get());
        return fake ? fake->name_ : "foreign";
    }

    Status GetAttachedSurface(const DDSCAPS2& caps, std::shared_ptr<DirectDrawSurface7>& attached) override {
        Status status = fake_.Call(name_ + ".GetAttachedSurface", Describe(caps));
        if (status.Failed()) return status;
        // Made on the first successful call and then handed out again, so asking the same surface
        // twice gives the same object and uses up no second name.
        if (!attached_) attached_ = std::make_shared<FakeSurface>(fake_, fake_.NextName("back"), 0, 0);
        attached = attached_;
        return status;
    }
    Status GetSurfaceDesc(DDSURFACEDESC2& desc) override {
        Status status = fake_.Call(name_ + ".GetSurfaceDesc", "");
        if (status.Failed()) return status;
        // Clears what the caller had in desc, so nothing from an earlier request is left in the
        // answer. On failure desc stays untouched.
        desc = DDSURFACEDESC2{};
        desc.lFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        // The back buffer's size is what the test scripted at the time of the call.
        desc.lWidth = width_ != 0 ? width_ : fake_.back_width_;
        desc.lHeight = height_ != 0 ? height_ : fake_.back_height_;
        // Three bytes a pixel, in step with the 24 bits reported below: a width of 640 gives 1920.
        desc.lPitch = desc.lWidth * 3;
        desc.ddsCaps.lCaps = DDSCAPS_BACKBUFFER;
        desc.ddpfPixelFormat.lRGBBitCount = 24;
        return status;
    }
    Status SetFont(const std::shared_ptr<StdFont>& font) override {
        std::string name = "null";
        if (font) {
            const auto* fake = dynamic_cast<const FakeFont*>(font.get());
            name = fake ? fake->Name() : "foreign";
        }
        // The font is only named in the log, not stored, so a later DrawText entry does not tell
        // which font was set.
        return fake_.Call(name_ + ".SetFont", name);
    }
    Status SetFontTransparency(bool transparent) override {
        return fake_.Call(name_ + ".SetFontTransparency", transparent ? "true" : "false");
    }
    Status SetForeColor(std::int32_t colour) override { return fake_.Call(name_ + ".SetForeColor", Colour(colour)); }
    Status BltFast(std::int32_t x, std::int32_t y, const std::shared_ptr<DirectDrawSurface7>& source,
                   const RECT& source_rect, std::int32_t flags) override {
        // The source appears by name and its rectangle as left, top, right, bottom: a full copy to
        // the corner reads "0,0,backdrop,0,0,640,480,0x10".
        return fake_.Call(name_ + ".BltFast", Number(x) + "," + Number(y) + "," + NameOf(source) + "," +
                                                  Number(source_rect.Left) + "," + Number(source_rect.Top) + "," +
                                                  Number(source_rect.Right) + "," + Number(source_rect.Bottom) + "," +
                                                  Flags(flags));
    }
    Status DrawText(std::int32_t x, std::int32_t y, const std::string& text, bool at_pen) override {
        return fake_.Call(name_ + ".DrawText",
                          Number(x) + "," + Number(y) + "," + text + "," + (at_pen ? "true" : "false"));
    }
    Status Flip(const std::shared_ptr<DirectDrawSurface7>& override_surface, std::int32_t flags) override {
        return fake_.Call(name_ + ".Flip", NameOf(override_surface) + "," + Flags(flags));
    }
    Status GetDirectDrawGammaControl(std::shared_ptr<DirectDrawGammaControl>& control) override {
        Status status = fake_.Call(name_ + ".GetDirectDrawGammaControl", "");
        // Each successful call makes a new control, but all of them work on the same ramps in the
        // platform.
        if (!status.Failed()) control = std::make_shared<FakeGammaControl>(fake_);
        return status;
    }

private:
    FakePlatform& fake_;
    std::string name_;
    // Zero for the back buffer, whose size the fake reports as scripted.
    std::int32_t width_;
    std::int32_t height_;
    std::shared_ptr<DirectDrawSurface7> attached_;
};

// Like the other fakes, it fills its output arguments only when the scripted status is not a
// failure, so a test can see what the program does with an unset result.
class FakeDirectDraw7 : public DirectDraw7 {
public:
    explicit FakeDirectDraw7(FakePlatform& fake) : fake_(fake) {}

    Status SetCooperativeLevel(HWND window, std::int32_t flags) override {
        // The handle is logged in hex too; the window 0x1234 with flags 0x51 reads "0x1234,0x51".
        return fake_.Call("dd.SetCooperativeLevel", Flags(static_cast<std::int32_t>(window)) + "," + Flags(flags));
    }
    Status SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel,
                          std::int32_t refresh_rate, std::int32_t flags) override {
        // The mode's flags are written in decimal here, unlike the hex used for flags elsewhere:
        // "640,480,24,0,0".
        return fake_.Call("dd.SetDisplayMode", Number(width) + "," + Number(height) + "," + Number(bits_per_pixel) +
                                                   "," + Number(refresh_rate) + "," + Number(flags));
    }
    Status CreateSurface(const DDSURFACEDESC2& desc, std::shared_ptr<DirectDrawSurface7>& surface) override {
        Status status = fake_.Call("dd.CreateSurface", Describe(desc));
        // The name is "primary" whatever desc asks for, and a second surface becomes "primary#2".
        // The zero size makes GetSurfaceDesc report the scripted back buffer size.
        if (!status.Failed()) surface = std::make_shared<FakeSurface>(fake_, fake_.NextName("primary"), 0, 0);
        return status;
    }
    Status CreateSurfaceFromFile(const std::string& path, const DDSURFACEDESC2& desc,
                                 std::shared_ptr<DirectDrawSurface7>& surface) override {
        // The path is only logged; no file is opened, so the surface takes its size from desc
        // alone.
        Status status = fake_.Call("dd.CreateSurfaceFromFile", path + "," + Describe(desc));
        if (!status.Failed())
            surface = std::make_shared<FakeSurface>(fake_, fake_.NextName("backdrop"), desc.lWidth, desc.lHeight);
        return status;
    }
    Status GetCaps(DDCAPS& hardware, DDCAPS& emulation) override {
        Status status = fake_.Call("dd.GetCaps", "");
        if (status.Failed()) return status;
        hardware = DDCAPS{};
        // The two sets are scripted apart, so a test can offer a capability in emulation alone and
        // see whether the program accepts it.
        hardware.lCaps2 = fake_.hardware_caps2_;
        emulation = DDCAPS{};
        emulation.lCaps2 = fake_.emulation_caps2_;
        return status;
    }
    // Has two separate outcomes: the call itself can fail through its status, or succeed and
    // report a scripted cooperative state in result.
    Status TestCooperativeLevel(std::int32_t& result) override {
        Status status = fake_.Call("dd.TestCooperativeLevel", "");
        if (status.Failed()) return status;
        // Call has already counted this call, so the first one looks up number 1. A number without
        // a script gives 0.
        const auto scripted = fake_.cooperative_results_.find(fake_.Calls("dd.TestCooperativeLevel"));
        result = scripted == fake_.cooperative_results_.end() ? 0 : scripted->second;
        return status;
    }
    Status RestoreAllSurfaces() override { return fake_.Call("dd.RestoreAllSurfaces", ""); }
    Status RestoreDisplayMode() override { return fake_.Call("dd.RestoreDisplayMode", ""); }

private:
    FakePlatform& fake_;
};

class FakeDirectX7 : public DirectX7 {
public:
    explicit FakeDirectX7(FakePlatform& fake) : fake_(fake) {}

    Status DirectDrawCreate(const std::string& driver, std::shared_ptr<DirectDraw7>& dd) override {
        Status status = fake_.Call("dx.DirectDrawCreate", "\"" + driver + "\"");
        if (!status.Failed()) dd = std::make_shared<FakeDirectDraw7>(fake_);
        return status;
    }
    Status TickCount(std::int32_t& ticks) override {
        Status status = fake_.Call("dx.TickCount", "");
        if (status.Failed()) return status;
        // Each successful call uses up one scripted tick; once they are gone, the time stands
        // still at clock_. A failed call returns above and uses none.
        if (fake_.ticks_.empty()) {
            ticks = fake_.clock_;
        } else {
            ticks = fake_.ticks_.front();
            fake_.ticks_.pop_front();
        }
        return status;
    }

private:
    FakePlatform& fake_;
};

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

// Pumps count from 1. Several events for one pump are kept in the order in which they were added.
void FakePlatform::DeliverAtPump(int pump, FakeEvent event) { at_pump_[pump].push_back(event); }

// Waits for the next pump and is delivered ahead of the events scripted for that pump.
void FakePlatform::QueueEvent(FakeEvent event) { pending_.push_back(event); }

// The event arrives inside the given call, counted from 1 for each operation, after the call is
// logged and before its outcome is settled.
void FakePlatform::DeliverDuring(const std::string& operation, int call, FakeEvent event) {
    during_[{operation, call}].push_back(event);
}

void FakePlatform::ScriptCooperativeResults(std::vector<std::int32_t> results, int first_call) {
    // Three results with first_call 4 cover calls 4, 5 and 6; a number scripted before is
    // overwritten.
    for (std::size_t i = 0; i < results.size(); ++i) cooperative_results_[first_call + static_cast<int>(i)] = results[i];
}

// That call throws std::bad_alloc instead of returning a status.
void FakePlatform::RunOutOfMemoryAt(const std::string& operation, int call) { out_of_memory_.insert({operation, call}); }

void FakePlatform::FailAt(const std::string& operation, int call, std::int32_t code, std::string text) {
    // Scripting the same call again replaces its earlier failure.
    failures_[{operation, call}] = Status{code, std::move(text)};
}

// Appends, so repeated calls build up one sequence.
void FakePlatform::ScriptTicks(std::vector<std::int32_t> ticks) { ticks_.insert(ticks_.end(), ticks.begin(), ticks.end()); }

void FakePlatform::SetClock(std::int32_t tick) { clock_ = tick; }

void FakePlatform::SetBackBufferSize(std::int32_t width, std::int32_t height) {
    back_width_ = width;
    back_height_ = height;
}

void FakePlatform::SetProgramDirectory(std::string directory) { directory_ = std::move(directory); }

void FakePlatform::SetWindowHandle(HWND window) { window_ = window; }

// This many pumps are allowed; the next one throws.
void FakePlatform::SetPumpLimit(int pumps) { pump_limit_ = pumps; }

void FakePlatform::SetHardwareCaps2(std::int32_t caps2) { hardware_caps2_ = caps2; }

void FakePlatform::SetEmulationCaps2(std::int32_t caps2) { emulation_caps2_ = caps2; }

void FakePlatform::SetDeviceRamp(const DDGAMMARAMP& ramp) { device_ramp_ = ramp; }

// The program's main loop runs inside Load, so an exception is the only way back out before Load
// returns. ProcessEnded is the expected one and supplies the exit status. Reaching the pump limit,
// or Load returning by itself, becomes an error that fails the test; other exceptions pass
// through.
int FakePlatform::Run(WindowEvents& events) {
    try {
        RaiseLoad(events);
    } catch (const ProcessEnded& ended) {
        return ended.status;
    } catch (const PumpLimitReached& limit) {
        throw std::runtime_error("the program was still running after " + std::to_string(limit.pumps) +
                                 " pumps; the test never ends it");
    }
    throw std::runtime_error("Load returned without ending the process");
}

std::vector<std::string> FakePlatform::LogFrom(std::size_t first) const {
    // A start beyond the end gives an empty list instead of an invalid iterator range.
    if (first >= log_.size()) return {};
    return {log_.begin() + static_cast<std::ptrdiff_t>(first), log_.end()};
}

// Returns the size of the log when the entry is not there, so callers compare with that. Only
// whole entries match, arguments included.
std::size_t FakePlatform::Find(const std::string& entry, std::size_t from) const {
    for (std::size_t i = from; i < log_.size(); ++i)
        if (log_[i] == entry) return i;
    return log_.size();
}

int FakePlatform::Calls(const std::string& operation) const {
    // Looks up without inserting, so asking about an operation that was never called adds no
    // counter.
    const auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
}

Status FakePlatform::CreateDirectX7(std::shared_ptr<DirectX7>& dx) {
    Status status = Call("platform.CreateDirectX7", "");
    if (!status.Failed()) dx = std::make_shared<FakeDirectX7>(*this);
    return status;
}

Status FakePlatform::CreateStdFont(std::shared_ptr<StdFont>& font) {
    Status status = Call("platform.CreateStdFont", "");
    // The name is drawn only on success; a failed creation does not turn the next font into
    // "font#2".
    if (!status.Failed()) font = std::make_shared<FakeFont>(*this, NextName("font"));
    return status;
}

void FakePlatform::RaiseLoad(WindowEvents& events) {
    // Set before Load runs, because events may be dispatched during Load and Dispatch needs the
    // handlers. The pointer is kept, so events must stay alive as long as events can still be
    // delivered.
    events_ = &events;
    log_.push_back("event.Load");
    events.Load();
}

Status FakePlatform::Show() { return Call("ws.Show", ""); }

Status FakePlatform::NativeHandle(HWND& window) {
    Status status = Call("ws.NativeHandle", "");
    if (!status.Failed()) window = window_;
    return status;
}

// Adds the events scripted for this pump behind those already waiting, then delivers until the
// queue is empty. An event that a handler queues meanwhile goes out in the same pump.
void FakePlatform::PumpEvents() {
    ++pumps_;
    // Thrown before the entry is logged, so the log shows exactly the allowed pumps: with a limit
    // of 5, the sixth call throws and reports 5.
    if (pumps_ > pump_limit_) throw PumpLimitReached{pumps_ - 1};
    Call("ws.Pump", "");
    const auto scripted = at_pump_.find(pumps_);
    if (scripted != at_pump_.end()) {
        pending_.insert(pending_.end(), scripted->second.begin(), scripted->second.end());
        // Removed before anything is dispatched, so the script's events are held only in pending_
        // while handlers run.
        at_pump_.erase(scripted);
    }
    while (!pending_.empty()) {
        const FakeEvent event = pending_.front();
        // Taken off the queue before its handler runs. A handler may pump again, and that inner
        // pump must not deliver the same event a second time.
        pending_.pop_front();
        Dispatch(event);
    }
}

std::string FakePlatform::ProgramDirectory() {
    Call("ws.ProgramDirectory", "");
    return directory_;
}

void FakePlatform::ReportError(std::int32_t number, const std::string& text) {
    Call("ws.ReportError", Code(number) + "," + text);
    // Kept as number and text besides the log entry, so a test can check them without parsing.
    reported_.emplace_back(number, text);
}

void FakePlatform::EndProcess(int exit_status) {
    Call("ws.EndProcess", Number(exit_status));
    // Stands in for the end of the process: the exception unwinds through the handlers to Run, so
    // no statement after the call is executed, as after a real exit. The entry is logged first.
    throw ProcessEnded{exit_status};
}

// Every faked operation passes through here. The order is fixed: log the entry, count the call,
// deliver the events scripted inside it, then throw or return the scripted status. Entries made by
// those events therefore follow the operation's own entry, and the caller applies its effect only
// afterwards.
Status FakePlatform::Call(const std::string& operation, const std::string& arguments) {
    log_.push_back(operation + "(" + arguments + ")");
    // The number is kept in a local, because a handler dispatched below may call the same
    // operation and raise the counter; the outcome still belongs to this call.
    const int call = ++calls_[operation];
    const auto inside = during_.find({operation, call});
    if (inside != during_.end()) {
        // Copied and erased before dispatching, since a handler can come back into Call or script
        // more events, which would change the map being read.
        const std::vector<FakeEvent> events = inside->second;
        during_.erase(inside);
        for (const FakeEvent& event : events) Dispatch(event);
    }
    // Checked before the scripted failures, so it wins when both are set for the same call.
    if (out_of_memory_.count({operation, call})) throw std::bad_alloc();
    const auto failure = failures_.find({operation, call});
    return failure == failures_.end() ? Status{} : failure->second;
}

void FakePlatform::Dispatch(const FakeEvent& event) {
    if (!events_) throw std::logic_error("an event was scripted before Load connected the handlers");
    // Logged before the handler runs, so that the calls it makes follow the event: "event.Click",
    // then "dd.RestoreDisplayMode()".
    log_.push_back(Describe(event));
    switch (event.kind) {
        case FakeEvent::Kind::Paint: events_->Paint(); break;
        case FakeEvent::Kind::Click: events_->Click(); break;
        case FakeEvent::Kind::KeyDown: events_->KeyDown(event.key_code, event.shift); break;
    }
}

// Counts separately for each kind: the first backdrop is "backdrop", the next "backdrop#2". The
// names depend only on the order of creation, so they are the same in each run and tests can write
// them out.
std::string FakePlatform::NextName(const std::string& kind) {
    const int made = ++names_made_[kind];
    return made == 1 ? kind : kind + "#" + std::to_string(made);
}
