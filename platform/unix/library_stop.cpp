// The handlers for SIGABRT, SIGSEGV and SIGBUS, and std::terminate, that report a library stopped
// for want of memory; their texts are made beforehand, as the handlers can allocate nothing.
#include "platform/unix/library_stop.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>
#include <string>

#include "display/platform.h"
#include "platform/common/display_words.h"
#include "platform/unix/display_open.h"
#include "platform/unix/memory.h"
#include "platform/unix/report.h"

namespace {

std::string stopped_while_opening;
std::string stopped;
std::string bad_alloc_while_opening;
std::string bad_alloc;
std::terminate_handler previous_terminate = nullptr;
constexpr int kStops[] = {SIGABRT, SIGSEGV, SIGBUS};
struct sigaction previous_actions[3];

[[noreturn]] void OnTerminate() {
    if (std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            WriteAndEnd(OpeningDisplay() ? bad_alloc_while_opening : bad_alloc);
        } catch (...) {
        }
    }
    if (previous_terminate) previous_terminate();
    std::abort();
}

void OnStop(int signal_number, siginfo_t* info, void*) {
    // A fault, or an abort of the process's own; not a signal sent from outside.
    const bool fault = info->si_code > 0;
    if ((fault || info->si_pid == getpid()) && MemoryShort()) WriteAndEnd(OpeningDisplay() ? stopped_while_opening : stopped);
    // Otherwise the signal does what it did before, core and all (a sanitizer's report, say): a
    // fault comes again from the same instruction once this returns, anything else is sent again.
    for (std::size_t i = 0; i < std::size(kStops); ++i)
        if (kStops[i] == signal_number) sigaction(signal_number, &previous_actions[i], nullptr);
    if (!fault) raise(signal_number);
}

}  // namespace

void ReportLibraryStops(const char* display) {
    const std::string head = "varnok: " + ErrorNumbers(DDERR_OUTOFMEMORY) + ": ";
    const std::string opening = head + "could not open " + DisplayWords("the display", " ", display) + ": ";
    stopped_while_opening = opening + "there is not enough memory (a library the program uses ran out and stopped it)\n";
    stopped = head + "there is not enough memory: a library the program uses ran out and stopped the program\n";
    bad_alloc_while_opening = opening + "there is not enough memory\n";
    bad_alloc = head + "there was not enough memory while starting\n";
    previous_terminate = std::set_terminate(OnTerminate);
    struct sigaction action {};
    action.sa_sigaction = OnStop;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kStops); ++i) sigaction(kStops[i], &action, &previous_actions[i]);
}
