// Telling the D-Bus library that there is no session bus to start.
#include "platform/unix/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

void DisableMissingSessionBus() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat bus {};
    if (!runtime || stat((std::string(runtime) + "/bus").c_str(), &bus) != 0 || !S_ISSOCK(bus.st_mode))
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}
