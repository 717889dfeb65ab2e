// The bare SDL2 references the program is measured against, with the same window-surface hint:
// "loop SECONDS" copies the backdrop into the window surface and presents, as fast as it can, and
// prints the frames per second after a second of warm-up; "one-frame" presents one frame and waits
// for a click, for the start-up time and the peak memory; "present-loop SECONDS" shows the backdrop
// once a vertical blank through the X Present extension until clicked, the paced flip's floor.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xpresent.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const char* what) {
    std::fprintf(stderr, "bench_bare_sdl: %s: %s\n", what, SDL_GetError());
    return 1;
}

int FailX(const char* what) {
    std::fprintf(stderr, "bench_bare_sdl: %s\n", what);
    return 1;
}

// A wait on the server longer than this is taken as lost, so that the loop never hangs on an event
// that will not come (the window unmapped, the screen off).
constexpr auto kWaitBound = std::chrono::milliseconds(100);

// The least a paced flip does: two shared-memory pixmaps on a connection of its own, the frame
// copied into one the server has let go of, shown at the next vertical blank, and the completion
// waited for.
class PresentLoop {
public:
    ~PresentLoop() {
        if (!display_) return;
        for (Buffer& buffer : buffers_) {
            if (buffer.pixmap) XFreePixmap(display_, buffer.pixmap);
            if (buffer.segment.shmaddr) {
                XShmDetach(display_, &buffer.segment);
                shmdt(buffer.segment.shmaddr);
            }
        }
        XCloseDisplay(display_);
    }

    // Empty when ready, else why not.
    const char* Open(Window window) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return "could not open a second connection to the X server";
        window_ = window;
        int event_base = 0, error_base = 0, major = 1, minor = 2;
        if (!XPresentQueryExtension(display_, &present_opcode_, &event_base, &error_base) ||
            !XPresentQueryVersion(display_, &major, &minor))
            return "the X server has no Present extension";
        if (!XShmQueryExtension(display_) || XShmPixmapFormat(display_) != ZPixmap)
            return "the X server has no shared-memory pixmaps";
        for (Buffer& buffer : buffers_) {
            buffer.segment.shmid = shmget(IPC_PRIVATE, kBytes, IPC_CREAT | 0600);
            if (buffer.segment.shmid < 0) return "could not make shared memory";
            buffer.segment.shmaddr = static_cast<char*>(shmat(buffer.segment.shmid, nullptr, 0));
            // Marked for removal at once: it goes when both sides have let go, even after a crash.
            shmctl(buffer.segment.shmid, IPC_RMID, nullptr);
            if (buffer.segment.shmaddr == reinterpret_cast<char*>(-1)) {
                buffer.segment.shmaddr = nullptr;
                return "could not map shared memory";
            }
            buffer.segment.readOnly = False;
            XShmAttach(display_, &buffer.segment);
            buffer.pixmap = XShmCreatePixmap(display_, window_, buffer.segment.shmaddr, &buffer.segment, kWidth,
                                             kHeight, 24);
        }
        XPresentSelectInput(display_, window_, PresentCompleteNotifyMask | PresentIdleNotifyMask);
        XSync(display_, False);
        // Where the window's vertical blanks stand now, so that the first frame targets the next.
        XPresentNotifyMSC(display_, window_, 0, 0, 0, 0);
        XFlush(display_);
        if (!WaitUntil([&] { return completed_serial_ == 0 && have_msc_; }))
            return "the X server did not report the window's vertical blank";
        return nullptr;
    }

    // Copies the frame (640 x 480, 32-bit XRGB rows of pitch bytes) and shows it at the next vertical
    // blank; false when a wait ran out.
    bool Flip(const void* pixels, int pitch) {
        Buffer& buffer = buffers_[next_];
        bool in_time = WaitUntil([&] { return !buffer.busy; });
        const auto* from = static_cast<const unsigned char*>(pixels);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(buffer.segment.shmaddr + y * kWidth * 4, from + y * pitch, kWidth * 4);
        const std::uint32_t serial = ++serial_;
        XPresentPixmap(display_, window_, buffer.pixmap, serial, None, None, 0, 0, None, None, None,
                       PresentOptionNone, last_msc_ + 1, 0, 0, nullptr, 0);
        buffer.busy = true;
        next_ = (next_ + 1) % 2;
        XFlush(display_);
        in_time = WaitUntil([&] { return completed_serial_ == serial; }) && in_time;
        return in_time;
    }

private:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr int kBytes = kWidth * kHeight * 4;
    struct Buffer {
        XShmSegmentInfo segment{};
        Pixmap pixmap = 0;
        bool busy = false;
    };

    void Handle(XEvent& event) {
        if (event.type != GenericEvent || event.xcookie.extension != present_opcode_ ||
            !XGetEventData(display_, &event.xcookie))
            return;
        if (event.xcookie.evtype == PresentIdleNotify) {
            const auto* idle = static_cast<XPresentIdleNotifyEvent*>(event.xcookie.data);
            for (Buffer& buffer : buffers_)
                if (buffer.pixmap == idle->pixmap) buffer.busy = false;
        } else if (event.xcookie.evtype == PresentCompleteNotify) {
            const auto* complete = static_cast<XPresentCompleteNotifyEvent*>(event.xcookie.data);
            completed_serial_ = complete->serial_number;
            last_msc_ = complete->msc;
            have_msc_ = true;
        }
        XFreeEventData(display_, &event.xcookie);
    }

    template <class Done>
    bool WaitUntil(Done done) {
        const auto deadline = Clock::now() + kWaitBound;
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                Handle(event);
            }
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            poll(&connection, 1, static_cast<int>(left.count()) + 1);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    int present_opcode_ = -1;
    Buffer buffers_[2];
    int next_ = 0;
    std::uint32_t serial_ = 0;
    std::uint32_t completed_serial_ = ~0u;
    std::uint64_t last_msc_ = 0;
    bool have_msc_ = false;
};

int RunPresentLoop(SDL_Window* window, SDL_Surface* bitmap, double seconds) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return FailX("not an X11 window");
    SDL_Surface* frame = SDL_ConvertSurfaceFormat(bitmap, SDL_PIXELFORMAT_XRGB8888, 0);
    if (!frame) return Fail("SDL_ConvertSurfaceFormat");
    if (frame->w != 640 || frame->h != 480) return FailX("the backdrop is not 640 x 480");
    PresentLoop present;
    if (const char* why = present.Open(info.info.x11.window)) return FailX(why);
    const auto started = Clock::now();
    long long frames = 0, late = 0;
    for (bool running = true; running;) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_MOUSEBUTTONUP || event.type == SDL_QUIT) running = false;
        if (!present.Flip(frame->pixels, frame->pitch)) ++late;
        ++frames;
        if (Clock::now() - started >= std::chrono::duration<double>(seconds)) running = false;
    }
    // On stderr: the probe that runs this loop prints its own figures on stdout.
    std::fprintf(stderr, "bench_bare_sdl: present-loop %lld frames, %lld waits ran out\n", frames, late);
    SDL_FreeSurface(frame);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool loop = argc > 1 && std::strcmp(argv[1], "loop") == 0;
    const bool present_loop = argc > 1 && std::strcmp(argv[1], "present-loop") == 0;
    // The present loop ends on a click; its seconds only bound a run nobody ends.
    const double seconds = argc > 2 ? std::atof(argv[2]) : present_loop ? 60.0 : 3.0;
    if (!loop && !present_loop && !(argc > 1 && std::strcmp(argv[1], "one-frame") == 0)) {
        std::fprintf(stderr, "usage: bench_bare_sdl loop [SECONDS] | present-loop [SECONDS] | one-frame\n");
        return 2;
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail("SDL_Init");

    char* base = SDL_GetBasePath();
    const std::string path = std::string(base ? base : "./") + "BackDrop.bmp";
    SDL_free(base);
    SDL_Surface* bitmap = SDL_LoadBMP(path.c_str());
    if (!bitmap) return Fail("SDL_LoadBMP");

    SDL_Window* window = SDL_CreateWindow("Varnok", 0, 0, 640, 480, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (!window) return Fail("SDL_CreateWindow");
    SDL_DisplayMode mode{SDL_PIXELFORMAT_RGB888, 640, 480, 0, nullptr};
    if (SDL_SetWindowDisplayMode(window, &mode) != 0) return Fail("SDL_SetWindowDisplayMode");
    SDL_ShowWindow(window);
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return Fail("SDL_SetWindowFullscreen");
    SDL_SetWindowPosition(window, 0, 0);

    if (present_loop) {
        // No window surface: SDL never draws into this window, the Present connection does.
        const int status = RunPresentLoop(window, bitmap, seconds);
        SDL_FreeSurface(bitmap);
        SDL_DestroyWindow(window);
        SDL_Quit();
        return status;
    }

    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) return Fail("SDL_GetWindowSurface");
    // Converted once, as any program that copies a picture every frame would.
    SDL_Surface* backdrop = SDL_ConvertSurface(bitmap, target->format, 0);
    if (!backdrop) return Fail("SDL_ConvertSurface");

    if (!loop) {
        SDL_BlitSurface(backdrop, nullptr, target, nullptr);
        SDL_UpdateWindowSurface(window);
        SDL_Event event;
        while (SDL_WaitEvent(&event)) {
            if (event.type == SDL_MOUSEBUTTONUP || event.type == SDL_QUIT) break;
        }
    } else {
        const auto started = Clock::now();
        auto measure_start = started;
        long long frames = 0;
        bool measuring = false;
        for (;;) {
            target = SDL_GetWindowSurface(window);
            if (!target) return Fail("SDL_GetWindowSurface");
            SDL_BlitSurface(backdrop, nullptr, target, nullptr);
            SDL_UpdateWindowSurface(window);
            ++frames;
            const auto now = Clock::now();
            if (!measuring && now - started >= std::chrono::seconds(1)) {
                measuring = true;
                measure_start = now;
                frames = 0;
            }
            if (measuring && now - measure_start >= std::chrono::duration<double>(seconds)) {
                const double elapsed = std::chrono::duration<double>(now - measure_start).count();
                std::printf("frames_per_second %.1f\n", static_cast<double>(frames) / elapsed);
                break;
            }
        }
    }
    SDL_FreeSurface(backdrop);
    SDL_FreeSurface(bitmap);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
