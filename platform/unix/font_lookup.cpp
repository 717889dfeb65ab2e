// Finding a font's file through fontconfig, in a process of its own begun early: reading the
// configuration and font cache takes a good part of start-up, and fontconfig crashes cleaning up a
// configuration it ran out of memory reading, which then ends only that process, not the program.
#include "platform/unix/font_lookup.h"

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unix/helper_process.h"

namespace {

// How the lookup's process answers a name: the kind first, then for a file its face index, a tab
// and the path; a zero byte ends each answer.
constexpr char kFound = 'F';
constexpr char kNoFont = 'N';
constexpr char kNoFile = 'P';
constexpr char kNotStarted = 'I';

// The words fontconfig's messages use when an allocation failed while it read its files.
constexpr const char* kOutOfMemory = "out of memory";

// Fontconfig writes a font folder's cache afresh wherever it could not read the one there, and a
// folder it scanned short of memory is written with the fonts it could not open left out: every
// program of the user's (of everyone's, where the cache is the system's) then finds those fonts
// gone until the cache is made again. So the first place fontconfig may write its caches here is
// one where no file can be made, which it takes and fails to write to, and it writes nowhere else;
// it still reads every cache the system and the user keep, and never rescans the fonts later.
bool StartFontconfig() {
    static bool started = false;
    if (started) return true;
    FcConfig* config = FcConfigCreate();
    static constexpr char kNowhere[] =
        "<?xml version=\"1.0\"?><fontconfig><cachedir>/dev/null</cachedir></fontconfig>";
    const bool read = config && FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kNowhere), FcTrue) &&
                      FcConfigParseAndLoad(config, nullptr, FcTrue) && FcConfigBuildFonts(config);
    if (read) {
        FcConfigSetRescanInterval(config, 0);
        started = FcConfigSetCurrent(config);
    }
    // The current configuration holds a reference of its own.
    if (config) FcConfigDestroy(config);
    return started;
}

// The match in whichever process runs fontconfig: the answer's kind, and for a file its path and index.
char MatchHere(const std::string& name, std::string& file, int& index) {
    if (!StartFontconfig()) return kNotStarted;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
    if (!pattern) return kNotStarted;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return kNoFont;
    FcChar8* path = nullptr;
    int face_index = 0;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (found) {
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &face_index) != FcResultMatch) face_index = 0;
        index = face_index;
    }
    FcPatternDestroy(match);
    return found ? kFound : kNoFile;
}

bool SendAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t done = send(fd, bytes, size, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Reads up to and without the next zero byte; false at the end of the stream first.
bool ReceiveUntilZero(int fd, std::string& text) {
    text.clear();
    for (;;) {
        char byte = 0;
        const ssize_t got = recv(fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (byte == '\0') return true;
        text.push_back(byte);
    }
}

bool OneThread() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count == 1;
}

// The lookup's process: starts fontconfig at once, then answers each name the program sends until
// the program closes its end. It ends with the program however the program ends.
[[noreturn]] void Serve(int fd, int messages, pid_t program) {
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != program) _exit(0);
    prctl(PR_SET_NAME, "varnok-fonts", 0, 0, 0);
    // The program's handlers are not this process's: a crash here must end it, to be seen as one,
    // and the end signals are the program's to act on (this process goes with it).
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    for (int signal_number : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) sigaction(signal_number, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(signal_number, &action, nullptr);
    // Nothing of the program's stays open here; fontconfig's messages go where the program reads them.
    if (messages >= 0) dup2(messages, 2);
    if (fd > 3) close_range(3, static_cast<unsigned>(fd - 1), 0);
    close_range(static_cast<unsigned>(fd + 1), ~0U, 0);

    (void)StartFontconfig();
    std::string name;
    while (ReceiveUntilZero(fd, name)) {
        std::string file;
        int index = 0;
        const char kind = MatchHere(name, file, index);
        std::string answer(1, kind);
        if (kind == kFound) answer += std::to_string(index) + '\t' + file;
        answer.push_back('\0');
        if (!SendAll(fd, answer.data(), answer.size())) break;
    }
    _exit(0);
}

struct LookupProcess {
    pid_t pid = -1;
    // Names go out and answers come back on the program's end of a socket pair.
    int fd = -1;
    // Fontconfig's standard error, a file in memory the program copies to its own.
    int messages = -1;
    off_t copied = 0;
    // Whether fontconfig has said so far that it ran out of memory.
    bool out_of_memory = false;
    // Where the words may have begun in the last chunk copied.
    std::string tail;
    // Once the process has ended before answering, every match fails as the first did: fontconfig
    // does not run in the program instead, where it would crash the same way.
    bool ended = false;
    Status ending;
};

LookupProcess& Lookup() {
    static LookupProcess lookup;
    return lookup;
}

// Copies what fontconfig has written since the last time to the program's standard error, and
// notes whether it said it ran out of memory.
void CopyMessages(LookupProcess& lookup) {
    if (lookup.messages < 0) return;
    char chunk[4096];
    for (;;) {
        const ssize_t got = pread(lookup.messages, chunk, sizeof chunk, lookup.copied);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        lookup.copied += got;
        for (ssize_t at = 0; at < got;) {
            const ssize_t done = write(2, chunk + at, static_cast<std::size_t>(got - at));
            if (done <= 0) break;
            at += done;
        }
        const std::string seen = lookup.tail + std::string(chunk, static_cast<std::size_t>(got));
        if (seen.find(kOutOfMemory) != std::string::npos) lookup.out_of_memory = true;
        const std::size_t keep = std::strlen(kOutOfMemory) - 1;
        lookup.tail = seen.size() > keep ? seen.substr(seen.size() - keep) : seen;
    }
}

// Why the lookup's process ended before it answered.
std::string Ending(pid_t pid) {
    int status = 0;
    pid_t done = -1;
    do done = waitpid(pid, &status, 0);
    while (done < 0 && errno == EINTR);
    if (done != pid) return "it ended";
    if (WIFSIGNALED(status)) return std::string("it crashed (") + strsignal(WTERMSIG(status)) + ")";
    return "it ended with status " + std::to_string(WEXITSTATUS(status));
}

Status Refusal(char kind, const std::string& name) {
    if (kind == kNotStarted) return Status{DDERR_GENERIC, "could not start fontconfig"};
    if (kind == kNoFont) return Status{DDERR_GENERIC, "could not find a font for \"" + name + "\": no font is installed"};
    return Status{DDERR_GENERIC, "could not find a font for \"" + name + "\": the match has no file"};
}

}  // namespace

void PrepareFontLookup() {
    LookupProcess& lookup = Lookup();
    if (lookup.pid >= 0 || !OneThread()) return;
    lookup.messages = memfd_create("varnok-fontconfig-messages", MFD_CLOEXEC);
    const int messages = lookup.messages;
    const HelperProcess process = StartHelperProcess([messages](int fd, pid_t program) { Serve(fd, messages, program); });
    if (process.pid < 0) {
        // Without a process of its own the lookup happens in this one, at the first match.
        if (lookup.messages >= 0) close(lookup.messages);
        lookup.messages = -1;
        return;
    }
    lookup.pid = process.pid;
    lookup.fd = process.fd;
}

Status MatchFontFile(const std::string& name, std::string& file, int& index) {
    LookupProcess& lookup = Lookup();
    if (lookup.ended) return lookup.ending;
    if (lookup.pid < 0) {
        const char kind = MatchHere(name, file, index);
        return kind == kFound ? Status{} : Refusal(kind, name);
    }
    std::string request = name;
    request.push_back('\0');
    std::string answer;
    const bool answered = SendAll(lookup.fd, request.data(), request.size()) && ReceiveUntilZero(lookup.fd, answer);
    CopyMessages(lookup);
    const std::string failed = "could not look up the font \"" + name + "\": ";
    if (!answered) {
        const std::string ending = Ending(lookup.pid);
        // All it wrote before it ended.
        CopyMessages(lookup);
        close(lookup.fd);
        lookup.fd = -1;
        lookup.ended = true;
        lookup.ending = lookup.out_of_memory
                            ? Status{DDERR_OUTOFMEMORY, failed + "there was not enough memory for fontconfig (" + ending + ")"}
                            : Status{DDERR_GENERIC, failed + "fontconfig failed: " + ending};
        return lookup.ending;
    }
    // A configuration read in part matches by other rules than the one installed.
    if (lookup.out_of_memory)
        return Status{DDERR_OUTOFMEMORY, failed + "there was not enough memory for fontconfig to read its configuration"};
    if (answer.empty() || answer[0] != kFound) return Refusal(answer.empty() ? kNotStarted : answer[0], name);
    const std::size_t tab = answer.find('\t');
    if (tab == std::string::npos) return Refusal(kNoFile, name);
    index = std::atoi(answer.substr(1, tab - 1).c_str());
    file = answer.substr(tab + 1);
    return Status{};
}
