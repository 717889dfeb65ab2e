// In-process figures of one pass: the frame's composition (the backdrop copy and the five lines into
// the back buffer, through the real layer, no present) against a plain memcpy of one frame, and
// UpdateGamma's computation of 768 entries, and the frame converted as it is presented to a 10-bit
// or a 16-bit screen. Each figure is printed with its ratio to its limit, or to the memcpy.
// The composition needs a display (bench/run gives it a private Xorg); without one it is skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "display/frame.h"
#include "platform/layer.h"
#include "platform/common/pixel_layout.h"

namespace {

constexpr std::size_t kFrameBytes = 640 * 480 * 3;

void MemcpyFrame(benchmark::State& state) {
    // The frame at 24 bits a pixel, as the program sees it.
    std::vector<unsigned char> from(kFrameBytes, 0x5A), to(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(MemcpyFrame)->Unit(benchmark::kMicrosecond);

// The whole 640 x 480 frame turned into a depth-30 or depth-16 window's pixels, as a present there
// does before the server copies it.
void ConvertFrame(benchmark::State& state) {
    const bool deep = state.range(0) == 30;
    const PixelConverter converter(deep ? PixelLayout{30, 32, 0x3FF00000, 0x000FFC00, 0x000003FF}
                                        : PixelLayout{16, 16, 0xF800, 0x07E0, 0x001F});
    std::vector<std::uint32_t> frame(640 * 480);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const int pitch = deep ? 640 * 4 : 640 * 2;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(pitch) * 480);
    for (auto _ : state) {
        converter.Convert(frame.data(), 640 * 4, pixels.data(), pitch, 640, 480);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ConvertFrame)->Arg(30)->Arg(16)->Unit(benchmark::kMicrosecond);

// The display device, flip chain, backdrop and font, made once as Init makes them.
struct Scene {
    Layer layer;
    std::shared_ptr<DirectX7> dx;
    std::shared_ptr<DirectDraw7> dd;
    std::shared_ptr<DirectDrawSurface7> primary, back, backdrop;
    std::shared_ptr<StdFont> font;
    DDSURFACEDESC2 back_desc;
    std::string error;

    Scene() {
        auto check = [this](const Status& status, const char* what) {
            if (status.Failed() && error.empty()) error = std::string(what) + ": " + status.text;
            return !status.Failed();
        };
        HWND hwnd = 0;
        if (!check(layer.Graphics().CreateDirectX7(dx), "root object") || !check(dx->DirectDrawCreate("", dd), "device") ||
            !check(layer.Window().Show(), "show") || !check(layer.Window().NativeHandle(hwnd), "handle") ||
            !check(dd->SetCooperativeLevel(hwnd, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), "cooperative level") ||
            !check(dd->SetDisplayMode(640, 480, 24, 0, 0), "mode"))
            return;
        DDSURFACEDESC2 desc;
        desc.lFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        desc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        desc.lBackBufferCount = 1;
        DDSCAPS2 caps;
        caps.lCaps = DDSCAPS_BACKBUFFER;
        if (!check(dd->CreateSurface(desc, primary), "primary") || !check(primary->GetAttachedSurface(caps, back), "back") ||
            !check(back->GetSurfaceDesc(back_desc), "description"))
            return;
        DDSURFACEDESC2 backdrop_desc;
        backdrop_desc.lFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        backdrop_desc.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
        backdrop_desc.lWidth = back_desc.lWidth;
        backdrop_desc.lHeight = back_desc.lHeight;
        if (!check(dd->CreateSurfaceFromFile(layer.Window().ProgramDirectory() + "/BackDrop.bmp", backdrop_desc, backdrop),
                   "backdrop") ||
            !check(layer.Graphics().CreateStdFont(font), "font") || !check(font->SetSize(12), "font size") ||
            !check(font->SetName("Verdana"), "font name") || !check(back->SetFont(font), "set font") ||
            !check(back->SetFontTransparency(true), "transparency"))
            return;
        // One frame shown, so that the back buffer is in the state it has in the main loop.
        Compose(0);
        check(primary->Flip(nullptr, DDFLIP_WAIT), "flip");
    }
    ~Scene() {
        if (dd) (void)dd->RestoreDisplayMode();
    }

    // The frame's steps 3 to 7, with the program's own lines.
    void Compose(std::int16_t red) {
        Copy();
        Lines(red);
    }
    void Copy() {
        const RECT source{0, 0, back_desc.lWidth, back_desc.lHeight};
        (void)back->BltFast(0, 0, backdrop, source, DDBLTFAST_WAIT);
    }
    void Lines(std::int16_t red) const {
        (void)back->SetForeColor(kBlack);
        (void)back->DrawText(10, 10, RedLine(red), false);
        (void)back->DrawText(10, 25, GreenLine(0), false);
        (void)back->DrawText(10, 40, BlueLine(0), false);
        (void)back->SetForeColor(kGreen);
        (void)back->DrawText(10, 55, GammaLine(true), false);
        (void)back->DrawText(10, 70, "Frame rate: 5321 per second", false);
    }
};

Scene* TheScene() {
    static Scene* scene = std::getenv("DISPLAY") ? new Scene : nullptr;
    return scene;
}

// Runs one part of the frame on the scene, or says why there is none.
template <typename Part>
void OnScene(benchmark::State& state, Part part) {
    Scene* scene = TheScene();
    if (!scene || !scene->error.empty()) {
        state.SkipWithError(scene ? scene->error.c_str() : "no display (DISPLAY is not set)");
        return;
    }
    for (auto _ : state) {
        part(*scene);
        benchmark::ClobberMemory();
    }
}

void FrameComposition(benchmark::State& state) {
    OnScene(state, [](Scene& scene) { scene.Compose(0); });
}
BENCHMARK(FrameComposition)->Unit(benchmark::kMicrosecond);

// The two halves of the composition, for the profile: the backdrop copy alone, the five lines alone.
void BackdropCopy(benchmark::State& state) {
    OnScene(state, [](Scene& scene) { scene.Copy(); });
}
BENCHMARK(BackdropCopy)->Unit(benchmark::kMicrosecond);

void FiveLines(benchmark::State& state) {
    OnScene(state, [](Scene& scene) { scene.Lines(0); });
}
BENCHMARK(FiveLines)->Unit(benchmark::kMicrosecond);

// Form1 needs a window system and a platform; UpdateGamma touches neither.
class NoWindow : public WindowSystem {
public:
    void RaiseLoad(WindowEvents&) override {}
    Status Show() override { return {}; }
    Status NativeHandle(HWND&) override { return {}; }
    void PumpEvents() override {}
    std::string ProgramDirectory() override { return "."; }
    void ReportError(std::int32_t, const std::string&) override {}
    [[noreturn]] void EndProcess(int status) override { std::exit(status); }
};
class NoPlatform : public Platform {
public:
    Status CreateDirectX7(std::shared_ptr<DirectX7>&) override { return {DDERR_UNSUPPORTED, "none"}; }
    Status CreateStdFont(std::shared_ptr<StdFont>&) override { return {DDERR_UNSUPPORTED, "none"}; }
};
// Takes the ramp and does nothing with it, so that only the computation is timed.
class NullGammaControl : public DirectDrawGammaControl {
public:
    Status GetGammaRamp(std::int32_t, DDGAMMARAMP&) override { return {}; }
    Status SetGammaRamp(std::int32_t, const DDGAMMARAMP& ramp) override {
        benchmark::DoNotOptimize(&ramp);
        return {};
    }
};

void UpdateGammaCompute(benchmark::State& state) {
    NoWindow window;
    NoPlatform platform;
    Form1 form(window, platform);
    form.bGammaSupported = true;
    form.GammaControl = std::make_shared<NullGammaControl>();
    // A desktop ramp a little off the identity, as real ones are.
    for (int i = 0; i < 256; ++i) {
        form.SavedRamp.red[i] = static_cast<std::uint16_t>(i * 257);
        form.SavedRamp.green[i] = static_cast<std::uint16_t>(i * 250);
        form.SavedRamp.blue[i] = static_cast<std::uint16_t>(std::min(65535, i * 260));
    }
    // Every channel moved, one darker and two brighter: no channel is a plain copy.
    const std::int16_t red = -37, green = 12, blue = 99;
    for (auto _ : state) {
        form.UpdateGamma(red, green, blue);
        benchmark::DoNotOptimize(form.GammaRamp);
    }
}
BENCHMARK(UpdateGammaCompute)->Unit(benchmark::kNanosecond);

// Keeps each benchmark's real time per iteration in nanoseconds: the median when repeated.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            const double ns = run.GetAdjustedRealTime() * NanosPer(run.time_unit);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") median_[name] = ns;
            } else {
                last_[name] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool Has(const std::string& name) const { return median_.count(name) || last_.count(name); }
    double Nanos(const std::string& name) const {
        auto found = median_.find(name);
        return found != median_.end() ? found->second : last_.at(name);
    }

private:
    static double NanosPer(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1.0;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kSecond: return 1e9;
        }
        return 1.0;
    }
    std::map<std::string, double> median_, last_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colours only on a terminal: bench/run reads the lines below.
    RecordingReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The lines bench/run reads: the figure, its limit and the ratio of the two (at most 1 meets it).
    if (reporter.Has("FrameComposition") && reporter.Has("MemcpyFrame")) {
        const double composition = reporter.Nanos("FrameComposition") / 1e3;
        const double copy = reporter.Nanos("MemcpyFrame") / 1e3;
        std::printf("target composition_us %.2f memcpy_us %.2f ratio %.3f limit 2.0 to_limit %.3f\n", composition, copy,
                    composition / copy, composition / copy / 2.0);
    }
    if (reporter.Has("ConvertFrame/30") && reporter.Has("ConvertFrame/16") && reporter.Has("MemcpyFrame")) {
        const double copy = reporter.Nanos("MemcpyFrame") / 1e3;
        const double deep = reporter.Nanos("ConvertFrame/30") / 1e3;
        const double narrow = reporter.Nanos("ConvertFrame/16") / 1e3;
        std::printf("target convert_us depth30 %.2f depth16 %.2f memcpy_us %.2f ratio30 %.3f ratio16 %.3f\n", deep,
                    narrow, copy, deep / copy, narrow / copy);
    }
    if (reporter.Has("UpdateGammaCompute")) {
        const double ns = reporter.Nanos("UpdateGammaCompute");
        std::printf("target update_gamma_ns %.1f limit_ns 1000 to_limit %.3f\n", ns, ns / 1000.0);
    }
    std::fflush(stdout);
    delete TheScene();
    benchmark::Shutdown();
    return 0;
}
