// The watcher: forked before SDL starts, it records the desktop on an X connection of its own and
// waits on its end of a pipe (a Unix socket pair, so that neither side can die of SIGPIPE). The
// program says there what it is about to change and, at its orderly end, that it has given the
// desktop back. If the pipe closes first, whatever the program said it changed is put back.
#include "platform/x11/watcher.h"

#include "platform/x11/xlib.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/crtc_gamma.h"
#include "platform/x11/screen_config.h"
#include "platform/x11/watcher_protocol.h"
#include "platform/unix/bounded_wait.h"
#include "platform/unix/helper_process.h"
#include "platform/unix/shared_memory.h"

namespace {

using namespace watcher_protocol;

// Recording the desktop takes a few round trips; a watcher this late is not trusted to have seen
// the desktop before the program changed it.
constexpr auto kReadyLimit = std::chrono::milliseconds(3000);
// An orderly end waits this long at most for the watcher to go.
constexpr auto kEndLimit = std::chrono::milliseconds(500);

volatile sig_atomic_t g_program_gone = 0;
// Nothing is recorded yet, and the connection may wait for good on a server that never answers.
volatile sig_atomic_t g_recording = 0;

void OnProgramGone(int) {
    if (g_recording) _exit(0);
    g_program_gone = 1;
}

// The server is gone or has closed the connection: there is no desktop left to put back.
void OnConnectionLost(const char*, bool) { _exit(0); }

void CloseAllBut(int keep) {
    if (keep > 3) close_range(3, static_cast<unsigned>(keep - 1), 0);
    close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
}

void WriteAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t done = write(fd, text, left);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        text += done;
        left -= static_cast<std::size_t>(done);
    }
}

[[noreturn]] void Watch(int fd, pid_t program) {
    prctl(PR_SET_NAME, "varnok-watcher", 0, 0, 0);
    // A signal at the program's death wakes the wait even if some other process of the program's
    // still holds its end of the pipe.
    struct sigaction gone {};
    gone.sa_handler = OnProgramGone;
    sigemptyset(&gone.sa_mask);
    sigaction(SIGUSR1, &gone, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGUSR1, 0, 0, 0);
    if (getppid() != program) g_program_gone = 1;
    // A terminal's Ctrl-C or Ctrl-\ reaches the whole process group: the program ends on its own
    // signals, and the watcher must outlive it to see how.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(signal_number, &ignore, nullptr);

    // Nothing of the program's stays open here but the terminal's error output.
    CloseAllBut(fd);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        if (null_fd > 2) close(null_fd);
    }

    // The program's report of a lost connection is not the watcher's to make; the connection's
    // errors are counted by the policy, and end nothing.
    OnLostXConnection(OnConnectionLost);
    XConnection connection;
    ScreenConfig screen;
    g_recording = 1;
    if (g_program_gone || connection.Open().Failed() || !connection.HasRandr12()) _exit(0);
    screen.Record(connection.Display());
    g_recording = 0;
    CrtcGamma gamma;
    gamma.Open(connection.Display());
    if (send(fd, &kReady, 1, MSG_NOSIGNAL) != 1) _exit(0);

    Said said;
    int takes_seen = 0;
    std::optional<unsigned long> held_seen;
    std::vector<unsigned char> bytes;
    const int x_fd = ConnectionNumber(connection.Display());
    bool program_ended = false;
    while (!program_ended) {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {x_fd, POLLIN, 0}};
        // The time limit only backs up the signal, in case the program died before asking for it.
        const int ready = poll(waiting, 2, 1000);
        if (ready < 0 && errno != EINTR) break;
        // Everything the program sent before it went, before deciding anything.
        for (;;) {
            unsigned char chunk[256];
            const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                bytes.insert(bytes.end(), chunk, chunk + got);
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) program_ended = true;
            break;
        }
        Parse(bytes, said);
        if (said.given_back) _exit(0);
        for (; said.records > 0; --said.records) {
            screen.Record(connection.Display());
            gamma.Open(connection.Display());
            if (send(fd, &kReady, 1, MSG_NOSIGNAL) != 1) program_ended = true;
        }
        // Told at once after the program's change, so that the screen's size now is the one that
        // change made.
        if (said.takes != takes_seen || said.held != held_seen) {
            takes_seen = said.takes;
            held_seen = said.held;
            screen.Taken(said.held);
        }
        // Reading is what notices a connection the server has closed; it ends the watcher.
        if (ready > 0 && (waiting[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            while (XPending(connection.Display())) {
                XEvent event;
                XNextEvent(connection.Display(), &event);
                // Keeps the screen's size in millimetres as the server has it.
                XRRUpdateConfiguration(&event);
            }
        }
        if (g_program_gone || getppid() != program) program_ended = true;
    }

    // The program marks its segments for removal as soon as it has them, but a kill can come
    // between making one and marking it.
    RemoveSegmentsMadeBy(program);
    if (said.mode || !said.crtcs.empty()) {
        // A server that has gone with the program ends the watcher here, without a word.
        XSync(connection.Display(), False);
        WriteAll(2, "varnok: the program ended without giving the display back; putting back the desktop's "
                    "mode and gamma ramp\n");
        // The mode first: setting a mode may reset a CRTC's ramp on real hardware.
        if (said.mode) (void)screen.Restore();
        for (unsigned long crtc : said.crtcs) gamma.MarkTouched(crtc);
        // The watcher's last act: a ramp the server refuses has nobody left to try it again.
        (void)gamma.Restore();
        XSync(connection.Display(), False);
    }
    _exit(0);
}

}  // namespace

DesktopWatcher::~DesktopWatcher() {
    // Without a word of the desktop being back: the watcher puts back whatever it was told of.
    if (fd_ >= 0) close(fd_);
}

void DesktopWatcher::Start() {
    if (fd_ >= 0) return;
    const HelperProcess watcher = StartHelperProcess(Watch);
    fd_ = watcher.fd;
    pid_ = watcher.pid;
}

bool DesktopWatcher::Ready() {
    if (ready_ || fd_ < 0) return ready_;
    unsigned char byte = 0;
    if (WaitReadable(fd_, Deadline(kReadyLimit)) > 0 && recv(fd_, &byte, 1, MSG_DONTWAIT) == 1 && byte == kReady)
        ready_ = true;
    // A watcher that failed or came too late is sent away.
    if (!ready_) GivenBack();
    return ready_;
}

void DesktopWatcher::Send(const unsigned char* bytes, std::size_t size) {
    if (fd_ < 0) return;
    // A watcher that has gone makes this fail; the program goes on unwatched.
    (void)send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void DesktopWatcher::WillChangeMode() {
    if (mode_said_ || !Ready()) return;
    Send(&kMode, 1);
    mode_said_ = true;
}

void DesktopWatcher::WillSetRamp(unsigned long crtc) {
    if (crtc == 0 || crtcs_said_.count(crtc) || !Ready()) return;
    const std::vector<unsigned char> message = RampMessage(crtc);
    Send(message.data(), message.size());
    crtcs_said_.insert(crtc);
}

void DesktopWatcher::Held(unsigned long crtc) {
    if (!mode_said_) return;
    const std::vector<unsigned char> message = HeldMessage(crtc);
    Send(message.data(), message.size());
}

void DesktopWatcher::LetGo() {
    if (!mode_said_ && crtcs_said_.empty()) return;
    Send(&kLetGo, 1);
    mode_said_ = false;
    crtcs_said_.clear();
}

void DesktopWatcher::RecordAfresh() {
    if (!ready_ || fd_ < 0) return;
    Send(&kRecord, 1);
    ready_ = false;
    Ready();
}

void DesktopWatcher::GivenBack() {
    if (fd_ < 0) return;
    Send(&kGivenBack, 1);
    const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
    for (;;) {
        const pid_t done = waitpid(pid_, nullptr, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd_);
    fd_ = -1;
    pid_ = -1;
}
