// The test compositor as a bounded child process: one socket pair carries its commands and answers,
// its gamma log and standard error are files in its private runtime folder, and its process group
// dies with the fixture (or with the test, should the test die first).
#include "test_compositor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Starts a compositor for a test, drives it with one-line commands and turns its answers into
// values. The constructor makes the folder, forks, and returns once the child has said it is
// ready. After that the named commands go through Command to Ask, which sends a line and has
// ReadLine fetch the one answer belonging to it, so commands and answers must stay in step. The
// gamma log and standard error are read from files instead and can be read after Stop, until the
// folder is removed. Stop and Shutdown share the exit flag, so the child is waited for once.
extern char** environ;

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const milliseconds kReadyLimit{10000};

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Opened as binary because ReadBmp24 needs the bytes unchanged. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the raw status from waitpid, not an exit code: a child that called _exit(127) gives "exit
// status 127", one ended by SIGKILL "killed by signal 9".
std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// Reads one field of a toplevels answer: a quoted string with the compositor's escapes.
bool ReadQuoted(std::istream& in, std::string& out) {
    out.clear();
    char c = 0;
    // The formatted read skips the blanks before the opening quote; the get calls after it keep
    // the blanks inside the quotes.
    if (!(in >> c) || c != '"') return false;
    while (in.get(c)) {
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (!in.get(c)) return false;
        // An x takes exactly two hex digits, so \x41 becomes A. After a backslash any other
        // character stands for itself, which is how a quote or a backslash gets into a title.
        if (c == 'x') {
            char hex[3] = {0, 0, 0};
            if (!in.get(hex[0]) || !in.get(hex[1])) return false;
            out += static_cast<char>(std::strtol(hex, nullptr, 16));
        } else {
            out += c;
        }
    }
    // The input ended before the closing quote; out then holds what was read so far.
    return false;
}

}  // namespace

// The condition is tried before the clock is looked at, so it runs at least once even with a limit
// of zero, and once more after the last sleep.
bool WaitUntil(const std::function<bool()>& condition, milliseconds limit, milliseconds step) {
    const auto deadline = steady_clock::now() + limit;
    while (!condition()) {
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

TestCompositor::TestCompositor(const TestCompositorOptions& options) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnok-wayland-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy that ends in a null
    // byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw CompositorError(SystemError("mkdtemp " + pattern));
    runtime_dir_ = buffer.data();
    // libwayland's clients refuse a runtime folder that others may enter.
    chmod(runtime_dir_.c_str(), 0700);

    std::vector<std::string> arguments{options.program.empty() ? VARNOK_TEST_COMPOSITOR : options.program,
                                       "--gamma-size", std::to_string(options.gamma_size),
                                       "--mode", options.mode,
                                       "--gamma-log", runtime_dir_ + "/gamma.log"};
    arguments.insert(arguments.end(), options.extra_arguments.begin(), options.extra_arguments.end());
    // The environment is built before the fork: the child may only make async-signal-safe calls.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        // The names carry their equals sign and must match at the start, so DISPLAY= drops neither
        // WAYLAND_DISPLAY, which has its own entry, nor a longer name such as DISPLAY_X. Without
        // these variables the child cannot pick up the display of the session the test runs in.
        const std::string variable = *entry;
        bool dropped = false;
        for (const char* name : {"XDG_RUNTIME_DIR=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "DISPLAY="})
            dropped = dropped || variable.rfind(name, 0) == 0;
        if (!dropped) variables.push_back(variable);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime_dir_);
    // These arrays point into the strings of arguments and variables, so neither vector may change
    // from here until the fork.
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string stderr_path = runtime_dir_ + "/compositor.stderr";
    // Taken before the fork, so that the child can tell whether its parent is still the test.
    const pid_t parent = getpid();

    int ends[2];
    // Both ends close on exec; the copies dup2 makes in the child do not, so the compositor keeps
    // the channel only as its standard input and output.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        // A constructor that throws gets no destructor call, so each failure from here on has to
        // remove the folder itself.
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
        throw CompositorError(SystemError("socketpair"));
    }
    pid_ = fork();
    if (pid_ < 0) {
        close(ends[0]);
        close(ends[1]);
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
        throw CompositorError(SystemError("fork"));
    }
    if (pid_ == 0) {
        setpgid(0, 0);
        // Should the test die without its destructors, the compositor goes with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the test died before the prctl call, no death signal would ever come; a changed
        // parent shows that case. The codes 125, 126 and 127 tell a lost parent, failed
        // descriptors and a failed exec apart in the error ReadLine throws.
        if (getppid() != parent) _exit(125);
        int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(ends[1], 0) < 0 || dup2(ends[1], 1) < 0 || dup2(err, 2) < 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Set the group from both sides so that a signal to the group can never miss the child.
    setpgid(pid_, pid_);
    // With this copy left open, the channel would never read as ended when the compositor dies,
    // and ReadLine would wait out its whole limit.
    close(ends[1]);
    channel_ = ends[0];

    try {
        const std::string line = ReadLine(kReadyLimit);
        if (line.rfind("ready ", 0) != 0) throw CompositorError("the test compositor said \"" + line + "\" for ready");
        // Six characters are the length of "ready " with its blank: "ready wayland-7" leaves
        // "wayland-7".
        socket_ = line.substr(6);
    } catch (const CompositorError& error) {
        // Standard error is read first because Shutdown removes the folder it lies in. The zero
        // limit gives the child one look and then kills it.
        const std::string message = std::string(error.what()) + "; its stderr: " + Stderr();
        Shutdown(milliseconds(0));
        throw CompositorError(message);
    }
}

TestCompositor::~TestCompositor() {
    Shutdown(kAnswerLimit);
}

// May run after Stop or on a half-built object: each step checks its own member and then marks it
// done, so nothing is waited for, closed or removed twice.
void TestCompositor::Shutdown(milliseconds limit) {
    if (channel_ >= 0) {
        // Its input ends: the compositor ends by itself, as it must for its leak report.
        shutdown(channel_, SHUT_WR);
    }
    if (pid_ > 0 && !exited_) {
        const auto deadline = steady_clock::now() + limit;
        while (true) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                exited_ = true;
                break;
            }
            if ((done < 0 && errno != EINTR) || steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    // A compositor that did not end in time goes, with its group; once it has been waited for,
    // its number is no longer ours to signal.
    if (pid_ > 0 && !exited_) {
        // The negative number signals the whole group, so processes the compositor started in it
        // go too. The wait that follows has no limit, as SIGKILL cannot be caught or ignored.
        kill(-pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        exited_ = true;
    }
    if (channel_ >= 0) {
        close(channel_);
        channel_ = -1;
    }
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
        runtime_dir_.clear();
    }
}

// Gives the raw wait status, to be taken apart with WIFEXITED and its kin. A second call returns
// the same status without waiting again.
int TestCompositor::Stop(milliseconds limit) {
    if (channel_ >= 0) shutdown(channel_, SHUT_WR);
    // The runtime folder stays until the destructor, for the log and stderr.
    if (pid_ > 0 && !exited_) {
        const auto deadline = steady_clock::now() + limit;
        while (!exited_) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                exited_ = true;
            } else if (steady_clock::now() >= deadline) {
                kill(-pid_, SIGKILL);
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                status_ = status;
                exited_ = true;
            } else {
                std::this_thread::sleep_for(milliseconds(10));
            }
        }
    }
    return status_;
}

std::vector<std::string> TestCompositor::Environment() const {
    return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_dir_};
}

std::string TestCompositor::Stderr() const {
    return ReadFile(runtime_dir_ + "/compositor.stderr");
}

// Bytes read past the newline stay in pending_ for the next call, and a line that comes in pieces
// is put together there.
std::string TestCompositor::ReadLine(milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    while (true) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // Worked out anew each round, so signals and partial lines do not stretch the limit. Less
        // than a whole millisecond left counts as none.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            // The answer may still arrive later and would then be taken for the next command's, so
            // Ask refuses all further commands.
            out_of_step_ = true;
            throw CompositorError("the test compositor did not answer within " + std::to_string(limit.count()) + " ms");
        }
        pollfd readable{channel_, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) throw CompositorError(SystemError("poll"));
        // A timeout or a signal goes round again, and the check of the deadline above decides.
        if (ready <= 0) continue;
        char chunk[65536];
        const ssize_t got = read(channel_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            out_of_step_ = true;
            int status = 0;
            std::string how = "its output closed";
            // The channel can close a moment before the process can be waited for, so it gets up
            // to a second to be able to name how it ended.
            if (!exited_ && WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, milliseconds(1000))) {
                status_ = status;
                exited_ = true;
            }
            if (exited_) how = DescribeStatus(status_);
            throw CompositorError("the test compositor has ended (" + how + ")");
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string TestCompositor::Ask(const std::string& line, milliseconds limit) {
    if (out_of_step_ || channel_ < 0) throw CompositorError("the test compositor is no longer answering");
    const std::string sent = line + "\n";
    std::size_t done = 0;
    while (done < sent.size()) {
        // A socket may take only part of the line, hence the loop. MSG_NOSIGNAL turns a compositor
        // that has gone into an error here instead of a SIGPIPE that would end the test.
        const ssize_t wrote = send(channel_, sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw CompositorError(SystemError("sending \"" + line + "\" to the test compositor"));
        done += static_cast<std::size_t>(wrote);
    }
    return ReadLine(limit);
}

// An answer of "ok" gives an empty string and "ok 3" gives "3"; whatever else comes back is thrown
// together with the command that caused it.
std::string TestCompositor::Command(const std::string& line, milliseconds limit) {
    const std::string answer = Ask(line, limit);
    if (answer == "ok") return "";
    if (answer.rfind("ok ", 0) == 0) return answer.substr(3);
    throw CompositorError("\"" + line + "\": " + answer);
}

void TestCompositor::Key(const std::string& keysym_name) {
    Command("key " + keysym_name);
}

void TestCompositor::KeyDown(const std::string& keysym_name) {
    Command("key " + keysym_name + " down");
}

void TestCompositor::KeyUp(const std::string& keysym_name) {
    Command("key " + keysym_name + " up");
}

void TestCompositor::Click() {
    Command("click");
}

void TestCompositor::Deactivate() {
    Command("deactivate");
}

void TestCompositor::Activate() {
    Command("activate");
}

void TestCompositor::ScreenshotTo(const std::string& path) {
    Command("screenshot " + path);
}

BmpImage TestCompositor::Screenshot() {
    // The counter gives each picture its own name. Should reading it throw, the file stays until
    // the folder goes.
    const std::string path = runtime_dir_ + "/screenshot-" + std::to_string(++screenshots_) + ".bmp";
    ScreenshotTo(path);
    BmpImage image = ReadBmp24(path);
    std::remove(path.c_str());
    return image;
}

int TestCompositor::Clients() {
    return std::stoi(Command("clients"));
}

// The answer is a count, then for each toplevel two quoted strings, two state words and a size, as
// in: 1 "Title" "app" fullscreen activated 640x480. A state word other than the expected one reads
// as false.
std::vector<CompositorToplevel> TestCompositor::Toplevels() {
    const std::string answer = Command("toplevels");
    std::istringstream in(answer);
    int count = 0;
    in >> count;
    std::vector<CompositorToplevel> toplevels;
    for (int i = 0; i < count; ++i) {
        CompositorToplevel toplevel;
        std::string fullscreen, activated, size;
        if (!ReadQuoted(in, toplevel.title) || !ReadQuoted(in, toplevel.app_id) || !(in >> fullscreen >> activated >> size) ||
            std::sscanf(size.c_str(), "%dx%d", &toplevel.width, &toplevel.height) != 2)
            throw CompositorError("the toplevels answer \"" + answer + "\" does not read");
        toplevel.fullscreen = fullscreen == "fullscreen";
        toplevel.activated = activated == "activated";
        toplevels.push_back(toplevel);
    }
    return toplevels;
}

void TestCompositor::HoldBuffers(int count) {
    Command("hold " + std::to_string(count));
}

HeldBuffers TestCompositor::Held() {
    const std::string answer = Command("held");
    HeldBuffers held;
    if (std::sscanf(answer.c_str(), "%d %d %lu", &held.held, &held.changed, &held.commits) != 3)
        throw CompositorError("the held answer \"" + answer + "\" does not read");
    return held;
}

// This answer has two numbers, not the three of Held, so commits is not filled in.
HeldBuffers TestCompositor::ReleaseBuffers() {
    const std::string answer = Command("release");
    HeldBuffers released;
    if (std::sscanf(answer.c_str(), "%d %d", &released.held, &released.changed) != 2)
        throw CompositorError("the release answer \"" + answer + "\" does not read");
    return released;
}

std::vector<GammaEntry> TestCompositor::GammaLog() const {
    std::ifstream in(runtime_dir_ + "/gamma.log");
    std::vector<GammaEntry> entries;
    std::string line;
    // A line still being written has no newline yet; getline still gives it, so only whole lines
    // (those that parse to their stated size) are taken.
    while (std::getline(in, line)) {
        // getline meets the end of the file only when the last line has no newline, so that
        // unfinished line is left for a later call.
        if (in.eof()) break;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        GammaEntry entry;
        if (kind == "reset") {
            entry.reset = true;
        } else if (kind == "lut") {
            std::size_t size = 0;
            fields >> size;
            // The values come channel by channel, not in triples: "lut 2 0 9 1 8 2 7" gives red 0
            // 9, green 1 8 and blue 2 7. A failed read leaves the stream failed, so one check
            // after the loop covers them all.
            for (auto* channel : {&entry.red, &entry.green, &entry.blue}) {
                channel->resize(size);
                for (auto& value : *channel) fields >> value;
            }
            if (!fields) throw CompositorError("a gamma log line does not read: " + line.substr(0, 80));
        } else {
            throw CompositorError("a gamma log line does not read: " + line.substr(0, 80));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Running out of time is no error here: the caller gets the entries there are, perhaps fewer than
// count, and must check.
std::vector<GammaEntry> TestCompositor::WaitForGammaLog(std::size_t count, milliseconds limit) const {
    std::vector<GammaEntry> entries;
    WaitUntil([&] {
        entries = GammaLog();
        return entries.size() >= count;
    }, limit);
    return entries;
}

BmpImage ReadBmp24(const std::string& path) {
    const std::string bytes = ReadFile(path);
    // Each byte goes through unsigned char, or one above 127 would be sign-extended and spoil the
    // higher bytes.
    auto little32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    // The length is checked first, so that the header bytes read after it exist; an empty or
    // absent file ends here too.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || bytes[28] != 24 || little32(30) != 0)
        throw std::runtime_error(path + " is not an uncompressed 24-bit BMP");
    const std::uint32_t offset = little32(10);
    const int width = static_cast<int>(little32(18));
    const int height = static_cast<int>(little32(22));
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes, and 18 with its
    // low two bits cleared gives 16.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
    // A BMP stored top row first has a negative height and is refused here, since the loop below
    // counts on the bottom row coming first.
    if (width <= 0 || height <= 0 || bytes.size() < offset + row_bytes * static_cast<std::size_t>(height))
        throw std::runtime_error(path + " is cut short or has a size it cannot have");
    BmpImage image(width, height);
    for (int y = 0; y < height; ++y) {
        // Row 0 of the image is the last one in the file: with a height of 10 it starts 9 rows
        // after offset.
        const std::size_t row = offset + row_bytes * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const auto* pixel = reinterpret_cast<const unsigned char*>(bytes.data() + row + 3 * static_cast<std::size_t>(x));
            // The file stores blue, green, red; the image takes 0xRRGGBB.
            image.Set(x, y, static_cast<std::uint32_t>(pixel[2]) << 16 | static_cast<std::uint32_t>(pixel[1]) << 8 | pixel[0]);
        }
    }
    return image;
}
