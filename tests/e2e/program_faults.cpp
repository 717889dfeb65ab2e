// Faults the end-to-end tests put into the built program from outside, preloaded into it
// (LD_PRELOAD): each wraps one library call and, armed by an environment variable of its own, makes
// it go wrong the way the system or a library can; unarmed, every call passes straight on.
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The next definition of a call after this library's own: the system's, or a sanitizer's wrapper
// of it.
template <class Call>
Call Next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// VARNOK_FAULT_STOP_AFTER_SHMAT (any value): the process stops itself right after its first shmat,
// between making a segment and marking it for removal, where a kill leaves the segment unmarked.
void* shmat(int id, const void* address, int flags) {
    static const auto real = Next<void* (*)(int, const void*, int)>("shmat");
    static bool stopped = false;
    void* attached = real(id, address, flags);
    const int attach_error = errno;
    if (!stopped && std::getenv("VARNOK_FAULT_STOP_AFTER_SHMAT")) {
        stopped = true;
        raise(SIGSTOP);
    }
    errno = attach_error;
    return attached;
}

// VARNOK_FAULT_TEXT_OUT_OF_MEMORY=PATH: once a file is at PATH, SDL_ttf's blended rendering fails as
// it does when its memory runs out, so that the test chooses the frame in which memory runs out.
SDL_Surface* TTF_RenderUTF8_Blended(TTF_Font* font, const char* text, SDL_Color colour) {
    static const auto real = Next<SDL_Surface* (*)(TTF_Font*, const char*, SDL_Color)>("TTF_RenderUTF8_Blended");
    const char* trigger = std::getenv("VARNOK_FAULT_TEXT_OUT_OF_MEMORY");
    if (!trigger || access(trigger, F_OK) != 0) return real(font, text, colour);
    // SDL_OutOfMemory(), which SDL_ttf says when an allocation fails; the program's SDL is the one
    // loaded already.
    if (const auto error = reinterpret_cast<int (*)(SDL_errorcode)>(dlsym(RTLD_DEFAULT, "SDL_Error"))) error(SDL_ENOMEM);
    return nullptr;
}

}  // extern "C"
