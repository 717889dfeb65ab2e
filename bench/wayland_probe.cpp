// The program on a Wayland compositor seen from outside: once its frame-rate line shows a rate and
// a second more has passed, its CPU time (all threads) over S seconds and the frames it showed
// meanwhile, as its own frame-rate line reads them in screenshots grim takes once a second. The
// program runs as a child pinned to one processor, with the compositor that WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR name and no X display; it is ended by SIGTERM, which it takes as a click.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "cpu_time.h"
#include "picture.h"
#include "process.h"
#include "program_on_xorg.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Until the program shows its first rate: its start and first whole second of counting.
constexpr std::chrono::seconds kFirstRateLimit{15};

struct Options {
    int cpu = -1;
    int compositor_pid = -1;
    double seconds = 3;
    std::vector<std::string> program;
};

// The whole output as grim takes it, pinned beside this probe.
RgbImage Screenshot(const TempDir& files) {
    const std::string path = files.File("screen.ppm");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int quiet = open(files.File("grim.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (quiet >= 0) dup2(quiet, 2);
        execlp("grim", "grim", "-t", "ppm", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = Clock::now() + 5s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            throw std::runtime_error("grim took more than 5 s");
        }
        std::this_thread::sleep_for(2ms);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("grim failed (" + DescribeWaitStatus(status) + "): " + ReadWholeFile(files.File("grim.log")));
    return ParsePpm(ReadWholeFile(path));
}

// The frame-rate line of a screenshot: a count, -1 while it still checks; the status lines are red
// where the compositor offers no gamma and green where it does.
int RateShown(const RgbImage& screen, std::string* described = nullptr) {
    if (screen.Width() != kWidth || screen.Height() != kHeight)
        throw std::runtime_error("the output is " + std::to_string(screen.Width()) + " x " +
                                 std::to_string(screen.Height()) + ", not the program's 640 x 480");
    LineMatch best;
    for (Rgb ink : {kRedInk, kGreenInk}) {
        LineMatch match = RecogniseLine(LineFont(), screen, Backdrop(), ink, kTextX, kLineY[4], RateCandidates());
        if (match.score > best.score) best = match;
    }
    if (described) *described = DescribeMatch(best);
    if (best.score < kReadScore) throw std::runtime_error("no frame-rate line on the screen: " + DescribeMatch(best));
    return RateOf(best.text);
}

int Measure(const Options& options) {
    TempDir files;
    Child child(options.program, options.cpu);
    const auto deadline = Clock::now() + kFirstRateLimit;
    std::string last = "no screenshot yet";
    for (;;) {
        if (!child.Running())
            throw std::runtime_error("the program ended before it showed a rate (" + DescribeWaitStatus(child.WaitStatus()) + ")");
        // Before the program's window is up the screen is the compositor's own, with no line to read.
        try {
            if (RateShown(Screenshot(files), &last) >= 0) break;
        } catch (const std::runtime_error& error) {
            last = error.what();
        }
        if (Clock::now() > deadline)
            throw std::runtime_error("the program showed no rate within " + std::to_string(kFirstRateLimit.count()) +
                                     " s; last seen: " + last);
        std::this_thread::sleep_for(200ms);
    }
    std::this_thread::sleep_for(1s);

    // One screenshot a second: each line shows the frames of the second before it, so together
    // they count the frames of the measured seconds (the last one taken just after them).
    const auto seconds = std::chrono::duration<double>(options.seconds);
    const int shots = std::max(1, static_cast<int>(options.seconds + 0.5));
    std::vector<RgbImage> screens;
    const auto from = Clock::now();
    const long long cpu_from = CpuNanos(child.Pid());
    const long long compositor_from = options.compositor_pid > 0 ? CpuNanos(options.compositor_pid) : 0;
    for (int shot = 1; shot <= shots; ++shot) {
        std::this_thread::sleep_until(from + std::chrono::duration_cast<Clock::duration>(seconds * shot / shots));
        if (shot == shots) break;
        screens.push_back(Screenshot(files));
    }
    const long long cpu = CpuNanos(child.Pid()) - cpu_from;
    const long long compositor = options.compositor_pid > 0 ? CpuNanos(options.compositor_pid) - compositor_from : 0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    screens.push_back(Screenshot(files));
    if (!child.Running()) throw std::runtime_error("the program ended while it was measured");
    kill(child.Pid(), SIGTERM);
    if (!child.Wait(5s)) throw std::runtime_error("the program did not end on SIGTERM");

    std::vector<int> rates;
    std::string readings;
    for (const RgbImage& screen : screens) {
        const int rate = RateShown(screen);
        if (rate < 0) throw std::runtime_error("the frame-rate line went back to checking");
        rates.push_back(rate);
        readings += (readings.empty() ? "" : ",") + std::to_string(rate);
    }
    double fps = 0;
    for (int rate : rates) fps += rate;
    fps /= static_cast<double>(rates.size());
    const double frames = fps * elapsed;
    if (frames <= 0) throw std::runtime_error("the program showed no frames");
    std::printf("fps %.2f frames %.0f seconds %.3f cpu_us %.1f cpu_percent %.3f rates %s", fps, frames, elapsed,
                static_cast<double>(cpu) / 1000.0 / frames, 100.0 * static_cast<double>(cpu) / 1e9 / elapsed,
                readings.c_str());
    if (options.compositor_pid > 0)
        std::printf(" compositor_us %.1f", static_cast<double>(compositor) / 1000.0 / frames);
    std::printf("\n");
    return 0;
}

Options Parse(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
        if (flag == "--cpu") options.cpu = std::atoi(argv[++i]);
        else if (flag == "--seconds") options.seconds = std::max(1.0, std::atof(argv[++i]));
        else if (flag == "--compositor-pid") options.compositor_pid = std::atoi(argv[++i]);
        else throw std::invalid_argument("unknown option " + flag);
    }
    for (++i; i < argc; ++i) options.program.push_back(argv[i]);
    if (options.program.empty()) throw std::invalid_argument("no program after --");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = Parse(argc, argv);
        if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("XDG_RUNTIME_DIR"))
            throw std::invalid_argument("WAYLAND_DISPLAY and XDG_RUNTIME_DIR must name the compositor");
        // The program and grim see the compositor alone: SDL would take an X display first.
        unsetenv("DISPLAY");
        return Measure(options);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr,
                     "bench_wayland_probe: %s\nusage: bench_wayland_probe [--cpu N] [--seconds S] "
                     "[--compositor-pid PID] -- PROGRAM [ARG...]\n",
                     error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_wayland_probe: %s\n", error.what());
        return 1;
    }
}
