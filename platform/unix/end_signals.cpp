// End signals and the message box's process: what the signal handler and the box's process share
// lives on a page both see.
#include "platform/unix/end_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/unix/display_open.h"

namespace {

volatile sig_atomic_t end_requested = 0;
volatile sig_atomic_t end_at_once = 0;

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
    EndIfOpeningDisplay();
    if (end_at_once) _exit(0);
    end_requested = 1;
    // The box's own loop never looks at end_requested: the box goes, the wait for it returns, and
    // the program's end follows as usual.
    if (showing_box && box_shared) {
        box_shared->end.store(1);
        const pid_t box = box_shared->box.load();
        if (box > 0) kill(box, SIGKILL);
    }
}

}  // namespace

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

bool TakeEndRequest() {
    if (!end_requested) return false;
    end_requested = 0;
    return true;
}

bool EndRequested() { return end_requested != 0; }

EndAtOnce::EndAtOnce() { end_at_once = 1; }

EndAtOnce::~EndAtOnce() { end_at_once = 0; }

BoxChild::BoxChild() {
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
}

BoxChild::~BoxChild() { showing_box = 0; }

bool BoxChild::Forked() const { return box_shared && box_shared->box.load() > 0; }
