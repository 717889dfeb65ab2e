// A private X server for one test: Xorg with the dummy video driver on a display number that the
// server finds free itself (-displayfd). It is stopped, and its log removed, when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "process.h"

class XServer {
public:
    // Starts the server and waits (bounded) until it accepts clients; throws with the log's tail
    // when Xorg is missing or does not come up. extra_arguments go on Xorg's command line after the
    // usual ones (say "-fakescreenfps", "75").
    explicit XServer(const std::string& config_path, const std::vector<std::string>& extra_arguments = {});
    // Xvfb without the XRandR extension instead: a screen with no modes to switch and no gamma ramp.
    struct XvfbWithoutRandr {
        int width = 640;
        int height = 480;
    };
    explicit XServer(const XvfbWithoutRandr& screen);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Kills the server outright, as a crash would, and waits for it; its clients lose their
    // connections. The display's lock file and socket are cleared away after it.
    void Kill();

    // ":N", as DISPLAY wants it.
    const std::string& DisplayName() const { return display_name_; }
    // The server process itself (the Xorg script execs it), -1 once it is stopped.
    pid_t Pid() const { return pid_; }

private:
    void Launch(const std::string& program, std::vector<std::string> arguments, const std::string& log_path);
    void Stop();

    TempDir files_;
    pid_t pid_ = -1;
    std::string display_name_;
};
