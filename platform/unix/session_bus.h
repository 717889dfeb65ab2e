// The D-Bus session the toolkit may look for.
#pragma once

// Without a session bus, the D-Bus library SDL uses for input methods would fork and start
// dbus-launch from inside SDL_Init: a bus daemon that outlives the program on the desktop, and a
// child forked while the font lookup's thread allocates, which can hang there (seen in the
// sanitized build, holding SDL_Init for over 5 s). Where there is none, the library is told so.
// To be called while the process has one thread.
void DisableMissingSessionBus();
