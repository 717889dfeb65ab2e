// SDL events become the program's four events here, and the process ends here, always giving the
// desktop back on the way out.
#include "platform/sdl/window_system.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/x11/window.h"

namespace {

volatile sig_atomic_t end_requested = 0;

// The display is being opened: nothing has changed yet, and Xlib may wait for good on a server that
// accepted the connection and never answers. An end signal, or the time running out, ends the
// process at once with one of these reports.
volatile sig_atomic_t opening_display = 0;
std::string signalled_while_opening;
std::string opening_timed_out;

void WriteAndEnd(const std::string& report) {
    const char* at = report.data();
    std::size_t left = report.size();
    while (left > 0) {
        const ssize_t done = write(2, at, left);
        if (done <= 0) break;
        at += done;
        left -= static_cast<std::size_t>(done);
    }
    _exit(1);
}

void OnOpeningTimedOut(int) {
    if (opening_display) WriteAndEnd(opening_timed_out);
}

// SDL shows the error report's message box from a process it forks, which holds the program's X
// connection (and with it the program's windows) for as long as it runs, and waits for it. What the
// box's process and the program's signal handler share lives on a page both see.
struct BoxShared {
    std::atomic<pid_t> box{0};
    std::atomic<int> end{0};
};
BoxShared* box_shared = nullptr;
volatile sig_atomic_t showing_box = 0;
pid_t box_parent = 0;

// In the box's process, first thing: it ends with the program, however the program ends, and at
// once if an end signal came before it could be found.
void OnForkInChild() {
    if (!showing_box || !box_shared) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    box_shared->box.store(getpid());
    if (getppid() != box_parent || box_shared->end.load()) _exit(1);
}

void OnEndSignal(int) {
    if (opening_display) WriteAndEnd(signalled_while_opening);
    end_requested = 1;
    // The box's own loop never looks at end_requested: the box goes, SDL's wait for it returns,
    // and the failure's end follows as usual.
    if (showing_box && box_shared) {
        box_shared->end.store(1);
        const pid_t box = box_shared->box.load();
        if (box > 0) kill(box, SIGKILL);
    }
}

std::string ErrorNumbers(std::int32_t number) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "error %d (0x%08X)", number, static_cast<unsigned>(number));
    return numbers;
}

void WriteReport(const std::string& numbers, const std::string& text) {
    std::fprintf(stderr, "varnok: %s: %s\n", numbers.c_str(), text.c_str());
    std::fflush(stderr);
}

// Without the connection there is no message box to show and nothing to give back through it: the
// report goes to standard error, and the watcher puts the desktop back if the server is still there.
void ReportLostConnection(const char* display_name) {
    WriteReport(ErrorNumbers(DDERR_GENERIC), std::string("lost the connection to the X server of display ") +
                                                 (display_name ? display_name : "") +
                                                 ": the server has ended or closed the connection");
    _exit(1);
}

void CatchEndSignals() {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // A write to an X connection the server has closed would kill the process with SIGPIPE before
    // Xlib could see the broken connection; ignored, the write fails and the lost connection is
    // reported like any other.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

void BeginOpeningDisplay(int seconds) {
    const char* display = std::getenv("DISPLAY");
    const std::string head = "varnok: " + ErrorNumbers(DDERR_GENERIC) + ": could not open the display " +
                             (display ? display : "") + ": ";
    signalled_while_opening = head + "ended by a signal while waiting for the X server to answer\n";
    opening_timed_out = head + "the X server accepted the connection but has not answered in " +
                        std::to_string(seconds) + " s\n";
    struct sigaction action {};
    action.sa_handler = OnOpeningTimedOut;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    opening_display = 1;
    alarm(static_cast<unsigned>(seconds));
}

void EndOpeningDisplay() {
    alarm(0);
    opening_display = 0;
    signal(SIGALRM, SIG_DFL);
}

SdlWindowSystem::SdlWindowSystem(Screen& screen) : screen_(screen) {
    CatchEndSignals();
    OnLostXConnection(ReportLostConnection);
}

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
            const std::int16_t key_code = VirtualKeyOf(event.key.keysym.sym);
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
        while (SDL_PollEvent(&event)) Translate(event);
        screen_.Poll();
    }
    // A request to end from outside ends the program the way a click does.
    if (end_requested) {
        end_requested = 0;
        Queue({Kind::Click});
    }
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
    // The message is read on the desktop's own colours.
    screen_.GiveGammaBack();
    if (screen_.Window()) {
        const std::string message = std::string("Varnok stopped with ") + numbers + ":\n\n" + text;
        if (!box_shared) {
            void* page = mmap(nullptr, sizeof(BoxShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (page != MAP_FAILED) box_shared = new (page) BoxShared;
            pthread_atfork(nullptr, nullptr, OnForkInChild);
        }
        if (box_shared) {
            box_shared->box.store(0);
            box_shared->end.store(0);
        }
        box_parent = getpid();
        showing_box = 1;
        // A signal to end that came before the box must not wait for the user's answer.
        if (!end_requested) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Varnok", message.c_str(), screen_.Window());
        showing_box = 0;
    }
}

void SdlWindowSystem::EndProcess(int exit_status) {
    screen_.GiveBackAll();
    std::fflush(nullptr);
    _exit(exit_status);
}

std::int16_t VirtualKeyOf(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<std::int16_t>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<std::int16_t>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<std::int16_t>(0x70 + (key - SDLK_F1));
    if (key >= SDLK_F13 && key <= SDLK_F24) return static_cast<std::int16_t>(0x7C + (key - SDLK_F13));
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<std::int16_t>(0x61 + (key - SDLK_KP_1));
    switch (key) {
        case SDLK_BACKSPACE: return 0x08;
        case SDLK_TAB: return 0x09;
        case SDLK_CLEAR: return 0x0C;
        case SDLK_RETURN: return 0x0D;
        case SDLK_KP_ENTER: return 0x0D;
        case SDLK_LSHIFT: case SDLK_RSHIFT: return 0x10;
        case SDLK_LCTRL: case SDLK_RCTRL: return 0x11;
        case SDLK_LALT: case SDLK_RALT: return 0x12;
        case SDLK_PAUSE: return 0x13;
        case SDLK_CAPSLOCK: return 0x14;
        case SDLK_ESCAPE: return 0x1B;
        case SDLK_SPACE: return 0x20;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_END: return VK_END;
        case SDLK_HOME: return VK_HOME;
        case SDLK_LEFT: return 0x25;
        case SDLK_UP: return 0x26;
        case SDLK_RIGHT: return 0x27;
        case SDLK_DOWN: return 0x28;
        case SDLK_SELECT: return 0x29;
        case SDLK_EXECUTE: return 0x2B;
        case SDLK_PRINTSCREEN: return 0x2C;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_HELP: return 0x2F;
        case SDLK_LGUI: return 0x5B;
        case SDLK_RGUI: return 0x5C;
        case SDLK_APPLICATION: return 0x5D;
        case SDLK_SLEEP: return 0x5F;
        case SDLK_KP_0: return 0x60;
        case SDLK_KP_MULTIPLY: return 0x6A;
        case SDLK_KP_PLUS: return 0x6B;
        case SDLK_KP_MINUS: return 0x6D;
        case SDLK_KP_PERIOD: return 0x6E;
        case SDLK_KP_DIVIDE: return 0x6F;
        case SDLK_NUMLOCKCLEAR: return 0x90;
        case SDLK_SCROLLLOCK: return 0x91;
        case SDLK_SEMICOLON: return 0xBA;
        case SDLK_EQUALS: return 0xBB;
        case SDLK_COMMA: return 0xBC;
        case SDLK_MINUS: return 0xBD;
        case SDLK_PERIOD: return 0xBE;
        case SDLK_SLASH: return 0xBF;
        case SDLK_BACKQUOTE: return 0xC0;
        case SDLK_LEFTBRACKET: return 0xDB;
        case SDLK_BACKSLASH: return 0xDC;
        case SDLK_RIGHTBRACKET: return 0xDD;
        case SDLK_QUOTE: return 0xDE;
        default: return 0;
    }
}

std::int16_t ShiftStateOf(Uint16 modifiers) {
    std::int16_t shift = 0;
    if (modifiers & KMOD_SHIFT) shift |= SHIFT_MASK;
    if (modifiers & KMOD_CTRL) shift |= CTRL_MASK;
    if (modifiers & KMOD_ALT) shift |= ALT_MASK;
    return shift;
}
