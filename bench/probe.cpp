// The outside view of a program on the X server: how long from its start to its first frame on the
// screen and its peak resident memory ("startup"), how long from a key press to the new ramp on
// the primary CRTC ("latency"), and the frames its window shows with what they cost the program and
// the server in CPU time ("frames"), and what the program costs while another window has taken the
// screen from it ("waiting"), read by this separate client. The program runs as a child
// pinned to one processor; bench/run starts the server and pins this probe elsewhere. With
// --pass-log, the file of pump times that bench_passes --log writes, each latency is also given in
// passes of the loop as long as they were at that moment, polling included.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <X11/extensions/Xpresent.h>
#include <X11/keysym.h>
#if VARNOK_BENCH_DAMAGE
#include <X11/extensions/Xdamage.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child.h"
#include "cpu_time.h"
#include "picture.h"
#include "x_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A point of the backdrop below the text: it shows only once the first frame is on the screen.
constexpr int kWatchX = 320;
constexpr int kWatchY = 400;

struct Options {
    std::string command;
    int cpu = -1;
    int presses = 20;
    std::string backdrop;
    std::string pass_log;
    std::string record;
    double seconds = 3;
    double fps = 0;
    int server_pid = -1;
    std::vector<std::string> program;
};

bool Same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The clock bench_passes stamps its pumps with.
long long MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The nearest-rank percentile: the smallest value that at least share of the values don't exceed.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// A latency in passes: its length over the length of a pass around it. A pass pumps twice, so a
// pass is the time from one pump to the next but one.
double InPasses(const std::vector<long long>& pumps, long long from, long long to) {
    constexpr long long kAround = 20'000'000;
    std::vector<double> passes;
    for (std::size_t i = 0; i + 2 < pumps.size(); ++i)
        if (pumps[i] >= from - kAround && pumps[i + 2] <= to + kAround)
            passes.push_back(static_cast<double>(pumps[i + 2] - pumps[i]));
    if (passes.empty()) throw std::runtime_error("the pass log has no passes around a key press");
    return static_cast<double>(to - from) / Median(passes);
}

// When the program sent the ramp for a key that reached it at `key`: the set comes last in the pass
// after the pump that handled the key, right before that pass's closing pump. A pass's two pumps
// come close together; the closing one follows a whole frame, so it is the first pump after the key
// that comes more than half a pass after the pump before it. Zero when the log ends first.
long long RampSentFor(const std::vector<long long>& pumps, long long key, double pass_ns) {
    for (std::size_t i = 1; i < pumps.size(); ++i)
        if (pumps[i] > key && static_cast<double>(pumps[i] - pumps[i - 1]) > pass_ns / 2) return pumps[i];
    return 0;
}

struct PassLog {
    std::vector<long long> pumps;
    std::vector<long long> keys;
};

PassLog ReadPassLog(const std::string& path) {
    PassLog log;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) throw std::runtime_error("no pass log at " + path);
    char line[64];
    while (std::fgets(line, sizeof line, file)) {
        long long stamp = 0;
        if (std::sscanf(line, "key %lld", &stamp) == 1) log.keys.push_back(stamp);
        else if (std::sscanf(line, "%lld", &stamp) == 1) log.pumps.push_back(stamp);
    }
    std::fclose(file);
    return log;
}

// Waits (bounded) until the watched point shows the backdrop; the time it first did.
Clock::time_point WaitForFirstFrame(XProbe& probe, Rgb expected, Child& child) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        try {
            if (Same(probe.Grab(kWatchX, kWatchY, 1, 1).At(0, 0), expected)) return Clock::now();
        } catch (const std::runtime_error&) {
            // The screen is changing size; ask again.
        }
        if (!child.Running()) throw std::runtime_error("the program ended before its first frame");
    }
    throw std::runtime_error("no frame on the screen within 10 s");
}

void WaitForDesktop(XProbe& probe, Rgb expected) {
    // A frame left over from the run before would count as this run's first.
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
        try {
            if (!Same(probe.Grab(kWatchX, kWatchY, 1, 1).At(0, 0), expected)) return;
        } catch (const std::runtime_error&) {
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the screen still shows the backdrop before the program starts");
}

void EndWithClick(XProbe& probe, Child& child) {
    probe.Click(kWatchX, kWatchY);
    if (!child.Wait(5s)) throw std::runtime_error("the program did not end on a click");
}

int Startup(const Options& options, XProbe& probe, Rgb expected) {
    WaitForDesktop(probe, expected);
    const auto started = Clock::now();
    Child child(options.program, options.cpu);
    const auto shown = WaitForFirstFrame(probe, expected, child);
    // The same time on the screen for both programs before they end, so both reach their steady size.
    std::this_thread::sleep_for(500ms);
    EndWithClick(probe, child);
    std::printf("start_ms %.2f peak_kib %ld\n", Micros(shown - started) / 1000.0, child.PeakKib());
    return 0;
}

// The program's share of a core over --seconds while a window of the probe's own has the focus and
// with it the screen, after the desktop's mode is back and a second has passed.
int Waiting(const Options& options, XProbe& probe, Rgb expected) {
    WaitForDesktop(probe, expected);
    Child child(options.program, options.cpu);
    WaitForFirstFrame(probe, expected, child);
    const ScreenMode held = probe.CurrentMode();
    probe.FocusWindow(probe.CreateOtherWindow());
    const auto deadline = Clock::now() + 10s;
    while (probe.CurrentMode().crtc_width == held.crtc_width && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (probe.CurrentMode().crtc_width == held.crtc_width)
        throw std::runtime_error("the program kept the screen when another window took the focus");
    std::this_thread::sleep_for(1s);
    const auto from = Clock::now();
    const long long before = CpuNanos(child.Pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    const long long after = CpuNanos(child.Pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    std::printf("core_percent %.3f\n", 100.0 * static_cast<double>(after - before) / 1e9 / seconds);
    return 0;
}

int Latency(const Options& options, XProbe& probe, Rgb expected) {
    WaitForDesktop(probe, expected);
    Child child(options.program, options.cpu);
    WaitForFirstFrame(probe, expected, child);
    std::this_thread::sleep_for(1s);
    std::vector<double> micros;
    std::vector<std::pair<long long, long long>> spans;
    CrtcRamp before = probe.PrimaryGamma();
    for (int i = 0; i < options.presses; ++i) {
        // Up and down in turn, so the setting stays near 0 and every press changes the ramp.
        const long long pressed = MonotonicNanos();
        probe.PressKey(i % 2 == 0 ? XK_Insert : XK_Delete);
        const long long deadline = pressed + 2'000'000'000;
        CrtcRamp now = probe.PrimaryGamma();
        while (now == before && MonotonicNanos() < deadline) now = probe.PrimaryGamma();
        // When the reply that shows the new ramp is in: the latest the change can have happened.
        const long long seen = MonotonicNanos();
        if (now == before) throw std::runtime_error("the ramp did not change within 2 s of a key press");
        micros.push_back(static_cast<double>(seen - pressed) / 1000.0);
        spans.emplace_back(pressed, seen);
        before = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * (i % 3)));
    }
    EndWithClick(probe, child);
    std::printf("latency_us median %.1f p95 %.1f min %.1f max %.1f presses %zu", Median(micros),
                Percentile(micros, 0.95), *std::min_element(micros.begin(), micros.end()),
                *std::max_element(micros.begin(), micros.end()), micros.size());
    // Every press, for percentiles over all the rounds together.
    if (!options.record.empty()) {
        FILE* file = std::fopen(options.record.c_str(), "a");
        if (!file) throw std::runtime_error("cannot write " + options.record);
        for (double value : micros) std::fprintf(file, "%.1f\n", value);
        std::fclose(file);
    }
    if (!options.pass_log.empty()) {
        const PassLog log = ReadPassLog(options.pass_log);
        std::vector<double> passes, after_key, to_sent;
        for (const auto& [from, to] : spans) {
            passes.push_back(InPasses(log.pumps, from, to));
            // From the key's arrival in the program: what the program itself takes, and the poll.
            for (long long stamp : log.keys) {
                if (stamp <= from || stamp > to) continue;
                after_key.push_back(InPasses(log.pumps, stamp, to));
                const double pass_ns = (to - from) / passes.back();
                const long long sent = RampSentFor(log.pumps, stamp, pass_ns);
                if (sent > 0) to_sent.push_back(InPasses(log.pumps, from, sent));
            }
            // Each press on stderr: its latency in passes, when the key reached the program, and the
            // pumps the program ran meanwhile.
            std::string between, key;
            for (long long pump : log.pumps)
                if (pump > from && pump <= to) between += " " + std::to_string((pump - from) / 1000);
            for (long long stamp : log.keys)
                if (stamp > from && stamp <= to) key = std::to_string((stamp - from) / 1000);
            std::fprintf(stderr, "press: %.0f us, key in at %s us, %.2f passes, pumps at (us):%s\n",
                         (to - from) / 1000.0, key.c_str(), passes.back(), between.c_str());
        }
        std::printf(" passes_median %.2f passes_max %.2f", Median(passes),
                    *std::max_element(passes.begin(), passes.end()));
        if (!after_key.empty())
            std::printf(" from_key_passes_median %.2f from_key_passes_max %.2f", Median(after_key),
                        *std::max_element(after_key.begin(), after_key.end()));
        if (!to_sent.empty())
            std::printf(" to_sent_passes_median %.2f to_sent_passes_max %.2f", Median(to_sent),
                        *std::max_element(to_sent.begin(), to_sent.end()));
    }
    std::printf("\n");
    return 0;
}

// The window a program shows its frames in: the largest viewable one with its title.
Window ProgramWindow(XProbe& probe) {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        const TitledWindow* best = nullptr;
        const std::vector<TitledWindow> found = probe.WindowsTitled("Varnok");
        for (const TitledWindow& window : found)
            if (window.viewable && (!best || window.width * window.height > best->width * best->height))
                best = &window;
        if (best) return best->id;
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("no viewable window titled Varnok");
}

// Every frame shown in a window, seen from a connection of our own: the server sends any client
// that asks the completion of each present on the window, with the vertical blank's count (MSC) and
// time (UST, CLOCK_MONOTONIC microseconds). A program that draws without Present is seen through
// Damage instead, one frame for each request that drew, at the time the probe had the event.
class FrameWatch {
public:
    struct Completion {
        long long ust = 0;
        std::uint64_t msc = 0;
        bool copy = false;
    };

    FrameWatch(const char* display_name, Window window) : window_(window) {
        display_ = XOpenDisplay(display_name);
        if (!display_) throw std::runtime_error("cannot open the probe's own connection");
        int event_base = 0, error_base = 0, major = 1, minor = 2;
        if (!XPresentQueryExtension(display_, &present_opcode_, &event_base, &error_base) ||
            !XPresentQueryVersion(display_, &major, &minor))
            throw std::runtime_error("the X server has no Present extension");
        XPresentSelectInput(display_, window_, PresentCompleteNotifyMask);
        XSync(display_, False);
    }
    ~FrameWatch() { XCloseDisplay(display_); }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    // Counts the frames of a window that shows none through Present; false without Damage.
    bool WatchDamage() {
#if VARNOK_BENCH_DAMAGE
        int error_base = 0;
        if (!XDamageQueryExtension(display_, &damage_event_, &error_base)) return false;
        XDamageCreate(display_, window_, XDamageReportRawRectangles);
        XSync(display_, False);
        return true;
#else
        return false;
#endif
    }

    // Takes the events that come until the time given (CLOCK_MONOTONIC nanoseconds).
    void TakeUntil(long long until) {
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                Handle(event);
            }
            const long long left = until - MonotonicNanos();
            if (left <= 0) return;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            poll(&connection, 1, static_cast<int>(left / 1'000'000) + 1);
        }
    }

    const std::vector<Completion>& Completions() const { return completions_; }
    const std::vector<long long>& Drawn() const { return drawn_; }

private:
    void Handle(XEvent& event) {
#if VARNOK_BENCH_DAMAGE
        if (damage_event_ >= 0 && event.type == damage_event_ + XDamageNotify) {
            // A request that drew several rectangles reports them one by one, all but the last with more.
            if (!reinterpret_cast<XDamageNotifyEvent&>(event).more) drawn_.push_back(MonotonicNanos());
            return;
        }
#endif
        if (event.type != GenericEvent || event.xcookie.extension != present_opcode_ ||
            !XGetEventData(display_, &event.xcookie))
            return;
        if (event.xcookie.evtype == PresentCompleteNotify) {
            const auto* complete = static_cast<XPresentCompleteNotifyEvent*>(event.xcookie.data);
            // A notify-MSC request's completion shows no frame.
            if (complete->kind == PresentCompleteKindPixmap)
                completions_.push_back(Completion{static_cast<long long>(complete->ust), complete->msc,
                                                  complete->mode == PresentCompleteModeCopy});
        }
        XFreeEventData(display_, &event.xcookie);
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    int present_opcode_ = -1;
    int damage_event_ = -1;
    std::vector<Completion> completions_;
    std::vector<long long> drawn_;
};

// The frames the program shows in a measured window after a second's warm-up, the CPU time it and
// the server had meanwhile, and the intervals between the frames in refresh periods.
int Frames(const Options& options, XProbe& probe, Rgb expected) {
    if (options.server_pid <= 0) throw std::invalid_argument("frames needs --server-pid");
    WaitForDesktop(probe, expected);
    Child child(options.program, options.cpu);
    WaitForFirstFrame(probe, expected, child);
    const char* display_name = std::getenv("DISPLAY");
    FrameWatch watch(display_name, ProgramWindow(probe));
    watch.TakeUntil(MonotonicNanos() + 1'000'000'000);
    const bool presents = !watch.Completions().empty();
    if (!presents && !watch.WatchDamage()) throw std::runtime_error("the program shows no frames through Present");
    if (!presents) watch.TakeUntil(MonotonicNanos() + 200'000'000);

    const long long start = MonotonicNanos();
    const long long program_start = CpuNanos(child.Pid()), server_start = CpuNanos(options.server_pid);
    watch.TakeUntil(start + static_cast<long long>(options.seconds * 1e9));
    const long long end = MonotonicNanos();
    const long long program_cpu = CpuNanos(child.Pid()) - program_start;
    const long long server_cpu = CpuNanos(options.server_pid) - server_start;
    // A frame shown just before the end can still be on its way.
    watch.TakeUntil(MonotonicNanos() + 50'000'000);
    EndWithClick(probe, child);

    std::vector<FrameWatch::Completion> shown;
    for (const FrameWatch::Completion& completion : watch.Completions())
        if (completion.ust * 1000 > start && completion.ust * 1000 <= end) shown.push_back(completion);
    long long drawn = 0;
    for (long long stamp : watch.Drawn()) drawn += stamp > start && stamp <= end;
    const long long frames = presents ? static_cast<long long>(shown.size()) : drawn;
    if (frames == 0) throw std::runtime_error("no frames in the measured window");

    // The refresh period as the vertical blanks' own count and times give it, else as configured.
    double period_us = options.fps > 0 ? 1e6 / options.fps : 0;
    const char* period_from = "configured";
    if (shown.size() >= 2 && shown.back().msc > shown.front().msc) {
        period_us = static_cast<double>(shown.back().ust - shown.front().ust) /
                    static_cast<double>(shown.back().msc - shown.front().msc);
        period_from = "msc";
    }
    std::vector<double> intervals;
    long long skipped = 0, copies = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        copies += shown[i].copy;
        if (i == 0) continue;
        if (period_us > 0) intervals.push_back(static_cast<double>(shown[i].ust - shown[i - 1].ust) / period_us);
        skipped += shown[i].msc > shown[i - 1].msc + 1;
    }
    const double seconds = static_cast<double>(end - start) / 1e9;
    std::printf("frames %lld from %s fps %.2f program_us %.1f server_us %.1f cpu_us %.1f period_us %.1f period_from %s",
                frames, presents ? "present" : "damage", static_cast<double>(frames) / seconds,
                static_cast<double>(program_cpu) / 1000.0 / static_cast<double>(frames),
                static_cast<double>(server_cpu) / 1000.0 / static_cast<double>(frames),
                static_cast<double>(program_cpu + server_cpu) / 1000.0 / static_cast<double>(frames), period_us,
                period_from);
    if (!intervals.empty())
        std::printf(" interval_median %.4f interval_p99 %.4f interval_max %.4f skipped %lld copies %lld",
                    Median(intervals), Percentile(intervals, 0.99),
                    *std::max_element(intervals.begin(), intervals.end()), skipped, copies);
    std::printf("\n");
    return 0;
}

Options Parse(int argc, char** argv) {
    Options options;
    if (argc < 2) throw std::invalid_argument("no command");
    options.command = argv[1];
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
        if (flag == "--cpu") options.cpu = std::atoi(argv[++i]);
        else if (flag == "--presses") options.presses = std::max(1, std::atoi(argv[++i]));
        else if (flag == "--backdrop") options.backdrop = argv[++i];
        else if (flag == "--pass-log") options.pass_log = argv[++i];
        else if (flag == "--record") options.record = argv[++i];
        else if (flag == "--seconds") options.seconds = std::max(0.1, std::atof(argv[++i]));
        else if (flag == "--fps") options.fps = std::atof(argv[++i]);
        else if (flag == "--server-pid") options.server_pid = std::atoi(argv[++i]);
        else throw std::invalid_argument("unknown option " + flag);
    }
    for (++i; i < argc; ++i) options.program.push_back(argv[i]);
    if (options.program.empty()) throw std::invalid_argument("no program after --");
    if (options.backdrop.empty()) throw std::invalid_argument("--backdrop is needed");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = Parse(argc, argv);
        const char* display = std::getenv("DISPLAY");
        XProbe probe(display ? display : "");
        const Rgb expected = LoadBmp(options.backdrop).At(kWatchX, kWatchY);
        if (options.command == "startup") return Startup(options, probe, expected);
        if (options.command == "latency") return Latency(options, probe, expected);
        if (options.command == "frames") return Frames(options, probe, expected);
        if (options.command == "waiting") return Waiting(options, probe, expected);
        throw std::invalid_argument("unknown command " + options.command);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr,
                     "bench_probe: %s\nusage: bench_probe startup|latency|frames|waiting --backdrop BMP [--cpu N] [--presses N] "
                     "[--pass-log FILE] [--record FILE] [--seconds S] [--fps N] [--server-pid PID] -- PROGRAM "
                     "[ARG...]\n",
                     error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_probe: %s\n", error.what());
        return 1;
    }
}
