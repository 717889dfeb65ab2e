// SDL events become the program's four events here, and the process ends here, always giving the
// desktop back on the way out.
#include "platform/sdl/window_system.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/common/box_text.h"
#include "platform/unix/end_signals.h"
#include "platform/unix/report.h"

namespace {

// The widest a character of the box's font is drawn, and the box's frame and margins, in pixels;
// generous, so that the box fits its screen whatever the text.
constexpr int kBoxCharacterPixels = 9;
constexpr int kBoxMarginPixels = 60;
constexpr int kFewestBoxColumns = 30;

// How many characters a line of the box may hold on the screen it shows on, at that screen's mode now.
std::size_t BoxColumns(SDL_Window* window) {
    SDL_DisplayMode mode{};
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) != 0 || mode.w <= 0) mode.w = 640;
    return static_cast<std::size_t>(std::max(kFewestBoxColumns, (mode.w - kBoxMarginPixels) / kBoxCharacterPixels));
}

constexpr const char* kBoxTitle = "Varnok";
// How often the box is looked for while it is not yet shown with the focus.
constexpr std::chrono::milliseconds kBoxFocusLook{20};

// While it stands, a thread of its own gives the box the keyboard focus once the box shows, where
// nobody else does (no window manager): SDL shows it from a process it forks and waits for that
// process, so nothing of the program can act meanwhile but another thread. The thread makes no X
// request before the fork, so that the box's process never starts with one of Xlib's locks held
// by it; it stops once the focus is given, and is joined before the guard goes.
class BoxFocus {
public:
    BoxFocus(Screen& screen, const BoxChild& box) {
        try {
            thread_ = std::thread([this, &screen, &box] { Run(screen, box); });
        } catch (const std::system_error&) {
            // Without the thread the box still shows; a click on its button answers it.
        }
    }
    ~BoxFocus() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            answered_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    BoxFocus(const BoxFocus&) = delete;
    BoxFocus& operator=(const BoxFocus&) = delete;

private:
    void Run(Screen& screen, const BoxChild& box) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!answered_) {
            if (box.Forked()) {
                lock.unlock();
                const bool done = screen.FocusBox(kBoxTitle);
                lock.lock();
                if (done) return;
            }
            wake_.wait_for(lock, kBoxFocusLook, [this] { return answered_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool answered_ = false;
    std::thread thread_;
};

}  // namespace

SdlWindowSystem::SdlWindowSystem(Screen& screen) : screen_(screen) {}

void SdlWindowSystem::RaiseLoad(WindowEvents& events) {
    events_ = &events;
    events.Load();
}

Status SdlWindowSystem::Show() {
    if (screen_.OpenStatus().Failed()) return screen_.OpenStatus();
    screen_.Show();
    return Status{};
}

Status SdlWindowSystem::NativeHandle(HWND& window) {
    if (screen_.OpenStatus().Failed()) return screen_.OpenStatus();
    window = screen_.Handle();
    return Status{};
}

void SdlWindowSystem::Queue(const Event& event) {
    // A window system keeps at most one repaint pending.
    if (event.kind == Kind::Paint)
        for (const Event& waiting : pending_)
            if (waiting.kind == Kind::Paint) return;
    pending_.push_back(event);
}

void SdlWindowSystem::Translate(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) Queue({Kind::Paint});
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) Queue({Kind::Click});
            screen_.OnWindowEvent(event.window);
            break;
        case SDL_QUIT:
            // SDL also asks to quit when the compositor has ended its connection; that is no
            // request of the user's, and the desktop reports it as it looks.
            screen_.LookAtWindow();
            Queue({Kind::Click});
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT) left_button_down_ = true;
            break;
        case SDL_MOUSEBUTTONUP:
            // A click is a press and its release in the window.
            if (event.button.button == SDL_BUTTON_LEFT && left_button_down_) Queue({Kind::Click});
            if (event.button.button == SDL_BUTTON_LEFT) left_button_down_ = false;
            break;
        case SDL_KEYDOWN: {
            const std::int16_t key_code = VirtualKeyOf(event.key.keysym.sym, event.key.keysym.mod);
            if (key_code != 0) Queue({Kind::KeyDown, key_code, ShiftStateOf(event.key.keysym.mod)});
            break;
        }
        default:
            break;
    }
}

void SdlWindowSystem::PumpEvents() {
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event event;
        // While the screen is lost the pump blocks on the window system's events, until the next
        // look at the focus, instead of spinning; an end signal cuts it short.
        const Uint32 wait = screen_.IdleWaitMilliseconds();
        if (wait > 0 && !EndRequested() && SDL_WaitEventTimeout(&event, static_cast<int>(wait))) Translate(event);
        while (SDL_PollEvent(&event)) Translate(event);
        screen_.Poll();
        // A window destroyed by another client ends the program as a close request does, once.
        if (screen_.WindowGone() && !window_gone_seen_) {
            window_gone_seen_ = true;
            Queue({Kind::Click});
        }
    }
    // A request to end from outside ends the program the way a click does.
    if (TakeEndRequest()) Queue({Kind::Click});
    // Handlers may pump again (a repaint runs a frame, which pumps); they take from the same queue.
    while (!pending_.empty()) {
        const Event event = pending_.front();
        pending_.pop_front();
        if (!events_) continue;
        switch (event.kind) {
            case Kind::Paint:
                events_->Paint();
                break;
            case Kind::Click:
                events_->Click();
                break;
            case Kind::KeyDown:
                events_->KeyDown(event.key_code, event.shift);
                break;
        }
    }
}

std::string SdlWindowSystem::ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string() : program.substr(0, slash);
}

void SdlWindowSystem::ReportError(std::int32_t number, const std::string& text) {
    const std::string numbers = ErrorNumbers(number);
    WriteReport(numbers, text);
    // Refused the screen because another program holds it, this one shows nothing at all: a box
    // would take the keyboard focus, and with it the screen, from the one that holds it.
    if (number == DDERR_EXCLUSIVEMODEALREADYSET) return;
    // The message is read on the desktop's own colours.
    screen_.GiveGammaBack();
    if (screen_.Window()) {
        const std::string message =
            WrapForBox(std::string("Varnok stopped with ") + numbers + ":\n\n" + text, BoxColumns(screen_.Window()));
        // SDL shows the box from a process it forks, which holds the program's X connection (and
        // with it the program's windows) for as long as it runs, and waits for it.
        const BoxChild box;
        // Return and Escape answer it once it has the keyboard focus: from a window manager, or
        // where there is none, from BoxFocus.
        const SDL_MessageBoxButtonData ok{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
        const SDL_MessageBoxData box_data{SDL_MESSAGEBOX_ERROR, screen_.Window(), kBoxTitle, message.c_str(), 1, &ok, nullptr};
        int answer = 0;
        // A signal to end that came before the box must not wait for the user's answer.
        if (!EndRequested()) {
            const BoxFocus focus(screen_, box);
            SDL_ShowMessageBox(&box_data, &answer);
        }
    }
}

void SdlWindowSystem::EndProcess(int exit_status) {
    screen_.GiveBackAll();
    std::fflush(nullptr);
    _exit(exit_status);
}
