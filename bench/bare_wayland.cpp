// The bare reference for paced frames on a Wayland compositor: a plain client with one fullscreen
// xdg_toplevel that copies the backdrop into one of two wl_shm buffers, commits it and waits for the
// frame callback, for a second's warm-up and then S seconds. It prints the frames of those seconds
// and its own CPU time per frame, as the probe reads the program's, and the compositor's where
// given its process.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cpu_time.h"
#include "xdg-shell-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// A row is 640 * 4 = 2560 bytes with no padding, so a whole frame is 2560 * 480 = 1228800 bytes.
constexpr int kStride = kWidth * 4;
constexpr std::size_t kBufferBytes = static_cast<std::size_t>(kStride) * kHeight;

// One drawable frame in the shared memory. While busy is set the compositor may still read the
// pixels, so they must not be written until Released clears it.
struct Buffer {
    wl_buffer* buffer = nullptr;
    void* pixels = nullptr;
    bool busy = false;
};

// What the listeners write and main reads. The callbacks run inside main's own dispatch and
// round-trip calls, on the same thread, so plain flags are enough.
struct Client {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    bool configured = false;
    bool closed = false;
    bool frame_done = false;
    Buffer buffers[2];
};

int Fail(const std::string& what) {
    std::fprintf(stderr, "bench_bare_wayland: %s\n", what.c_str());
    return 1;
}

// Runs once for each global the compositor announces. One that is not wanted, or a compositor
// older than version 4, is passed over and its pointer stays null, which main tests after the
// round trip.
void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* client = static_cast<Client*>(data);
    // The fourth version of the compositor damages in buffer coordinates, as the program does.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4)
        client->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        client->wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry{Global, GlobalRemove};

// The pong has to carry the ping's serial; a client that does not answer can be taken for hung.
void Ping(void*, xdg_wm_base* wm_base, std::uint32_t serial) { xdg_wm_base_pong(wm_base, serial); }
const xdg_wm_base_listener kWmBase{Ping};

// The first configure must be acknowledged before a buffer is attached; main waits on this flag
// before it draws.
void SurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<Client*>(data)->configured = true;
}
const xdg_surface_listener kSurface{SurfaceConfigure};

// The size the compositor asks for is the output's; the buffers stay 640 x 480 whatever it is.
void ToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void ToplevelClose(void* data, xdg_toplevel*) { static_cast<Client*>(data)->closed = true; }
// Events of later versions than the one bound: never sent.
void ToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel{ToplevelConfigure, ToplevelClose, ToplevelBounds, ToplevelCapabilities};

// The data here is the Buffer itself, unlike the other listeners, which get the Client.
void Released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener kBuffer{Released};

// A frame callback fires once, so it is destroyed here and main requests a new one for the next
// frame.
void FrameDone(void* data, wl_callback* callback, std::uint32_t) {
    static_cast<Client*>(data)->frame_done = true;
    wl_callback_destroy(callback);
}
const wl_callback_listener kFrame{FrameDone};

// The built backdrop beside this program, as 640 x 480 XRGB8888 rows: converted once, as any
// program that copies a picture every frame would.
SDL_Surface* LoadBackdrop() {
    // The program's own path is used so that the picture is found whatever the working directory
    // is.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    SDL_Surface* bitmap = SDL_LoadBMP((self.parent_path() / "BackDrop.bmp").c_str());
    if (!bitmap) return nullptr;
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(bitmap, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(bitmap);
    // The pitch is checked as well as the size because main copies the frame with a single memcpy;
    // padded rows would shear the picture and leave its end out.
    if (converted && (converted->w != kWidth || converted->h != kHeight || converted->pitch != kStride)) {
        SDL_FreeSurface(converted);
        SDL_SetError("the backdrop is not %d x %d", kWidth, kHeight);
        return nullptr;
    }
    return converted;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and ends in the usage message; for the process
    // argument, 0 means that no compositor figure is taken.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const pid_t compositor = argc > 2 ? std::atoi(argv[2]) : 0;
    if (argc > 3 || seconds <= 0) {
        std::fprintf(stderr,
                     "usage: bench_bare_wayland [SECONDS [COMPOSITOR_PID]]   (on the compositor WAYLAND_DISPLAY names)\n");
        return 2;
    }
    SDL_Surface* backdrop = LoadBackdrop();
    if (!backdrop) return Fail(std::string("could not load the backdrop: ") + SDL_GetError());

    wl_display* display = wl_display_connect(nullptr);
    if (!display) return Fail("no Wayland compositor to connect to");
    Client client;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &client);
    // The globals are announced before the round trip's reply, so afterwards a null pointer means
    // the compositor does not offer that interface.
    if (wl_display_roundtrip(display) < 0) return Fail("the compositor went during the first round trip");
    if (!client.compositor || !client.shm || !client.wm_base)
        return Fail("the compositor lacks wl_compositor 4, wl_shm or xdg_wm_base");
    xdg_wm_base_add_listener(client.wm_base, &kWmBase, &client);

    // One anonymous memory file holds both frames, 2457600 bytes; the second buffer starts at
    // offset 1228800.
    const int memory = memfd_create("bench_bare_wayland", MFD_CLOEXEC);
    if (memory < 0 || ftruncate(memory, static_cast<off_t>(2 * kBufferBytes)) != 0)
        return Fail("no shared memory for the buffers");
    void* mapped = mmap(nullptr, 2 * kBufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (mapped == MAP_FAILED) return Fail("could not map the buffers' memory");
    wl_shm_pool* pool = wl_shm_create_pool(client.shm, memory, static_cast<std::int32_t>(2 * kBufferBytes));
    for (int i = 0; i < 2; ++i) {
        Buffer& buffer = client.buffers[i];
        buffer.buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(i * kBufferBytes), kWidth, kHeight,
                                                  kStride, WL_SHM_FORMAT_XRGB8888);
        buffer.pixels = static_cast<char*>(mapped) + i * kBufferBytes;
        wl_buffer_add_listener(buffer.buffer, &kBuffer, &buffer);
    }
    // The buffers keep the pool's memory alive on the compositor's side, and the mapping outlives
    // the descriptor, so neither is needed any longer.
    wl_shm_pool_destroy(pool);
    close(memory);

    wl_surface* surface = wl_compositor_create_surface(client.compositor);
    xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(client.wm_base, surface);
    xdg_surface_add_listener(shell_surface, &kSurface, &client);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell_surface);
    xdg_toplevel_add_listener(toplevel, &kToplevel, &client);
    xdg_toplevel_set_title(toplevel, "bench_bare_wayland");
    xdg_toplevel_set_fullscreen(toplevel, nullptr);
    // This commit carries no buffer: it asks for the first configure, and attaching a buffer
    // before that is a protocol error.
    wl_surface_commit(surface);
    while (!client.configured)
        if (wl_display_dispatch(display) < 0) return Fail("the compositor went before the first configure");

    const auto started = Clock::now();
    const auto warm_up = std::chrono::seconds(1);
    const auto measured = std::chrono::duration<double>(seconds);
    Clock::time_point from;
    long long frames = 0, cpu_from = 0, compositor_from = 0;
    bool measuring = false;
    for (;;) {
        // Takes a free buffer, the second when both are free. With none free, dispatch sleeps
        // until events arrive, and a release among them ends the wait.
        Buffer* next = nullptr;
        while (!next) {
            for (Buffer& buffer : client.buffers)
                if (!buffer.busy) next = &buffer;
            if (!next && wl_display_dispatch(display) < 0) return Fail("the compositor went");
        }
        std::memcpy(next->pixels, backdrop->pixels, kBufferBytes);
        wl_surface_attach(surface, next->buffer, 0, 0);
        wl_surface_damage_buffer(surface, 0, 0, kWidth, kHeight);
        next->busy = true;
        // Cleared before the request, so that the wait below ends on this frame's callback and not
        // on the previous one's.
        client.frame_done = false;
        // The callback belongs to the surface state that the next commit applies, so it must be
        // requested before that commit.
        wl_callback_add_listener(wl_surface_frame(surface), &kFrame, &client);
        wl_surface_commit(surface);
        // A close ends the wait too, as no frame callback need follow it.
        while (!client.frame_done && !client.closed)
            if (wl_display_dispatch(display) < 0) return Fail("the compositor went");
        if (client.closed) return Fail("the compositor closed the window");
        ++frames;

        const auto now = Clock::now();
        if (!measuring && now - started >= warm_up) {
            // Frame count, clock and CPU readings all restart here, so the frame that ends the
            // warm-up is not counted. If that is at 1.004 s and 3 seconds are asked for, the run
            // ends with the first frame finished at 4.004 s or later.
            measuring = true;
            from = now;
            frames = 0;
            cpu_from = CpuNanos(getpid());
            if (compositor > 0) compositor_from = CpuNanos(compositor);
        } else if (measuring && now - from >= measured) {
            // The rates use the time really elapsed, not the time asked for. At least one frame
            // has been counted, since this branch is first reached a frame after the restart. For
            // example, 180 frames in 3 s with 9000 us of CPU time give 60 fps, 50 us a frame and
            // 9000 / 1e4 / 3 = 0.3 percent of one processor.
            const double elapsed = std::chrono::duration<double>(now - from).count();
            const double cpu_us = static_cast<double>(CpuNanos(getpid()) - cpu_from) / 1000.0;
            std::printf("frames %lld seconds %.3f fps %.2f cpu_us %.1f cpu_percent %.3f", frames, elapsed,
                        static_cast<double>(frames) / elapsed, cpu_us / static_cast<double>(frames),
                        cpu_us / 1e4 / elapsed);
            if (compositor > 0)
                std::printf(" compositor_us %.1f",
                            static_cast<double>(CpuNanos(compositor) - compositor_from) / 1000.0 / static_cast<double>(frames));
            std::printf("\n");
            break;
        }
    }

    // The order matters: the toplevel goes before its xdg_surface, that before the wl_surface, and
    // the wm_base only after the surfaces made from it.
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(shell_surface);
    wl_surface_destroy(surface);
    for (Buffer& buffer : client.buffers) wl_buffer_destroy(buffer.buffer);
    munmap(mapped, 2 * kBufferBytes);
    xdg_wm_base_destroy(client.wm_base);
    wl_shm_destroy(client.shm);
    wl_compositor_destroy(client.compositor);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    SDL_FreeSurface(backdrop);
    return 0;
}
