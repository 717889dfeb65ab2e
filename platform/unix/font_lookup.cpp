// Finding a font's file through fontconfig. Reading its configuration and font cache takes a good
// part of start-up, so it is begun on a thread of its own early and waited for at the first match.
#include "platform/unix/font_lookup.h"

#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>

namespace {

// The thread that starts fontconfig. It is joined when the program ends if no match waited for it
// first: a std::thread still running when destroyed would end the program through std::terminate.
class FontLookupThread {
public:
    FontLookupThread() = default;
    FontLookupThread(const FontLookupThread&) = delete;
    FontLookupThread& operator=(const FontLookupThread&) = delete;
    ~FontLookupThread() { Join(); }

    void Start() {
        if (thread_.joinable()) return;
        try {
            thread_ = std::thread([] { (void)FcInit(); });
        } catch (const std::system_error&) {
            // Without a thread the lookup happens when the first font is opened, as it would anyway.
        }
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Made at first use, so that no order of static construction can find it unmade.
FontLookupThread& LookupThread() {
    static FontLookupThread lookup;
    return lookup;
}

}  // namespace

void PrepareFontLookup() { LookupThread().Start(); }

Status MatchFontFile(const std::string& name, std::string& file, int& index) {
    LookupThread().Join();
    if (!FcInit()) return Status{DDERR_GENERIC, "could not start fontconfig"};
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return Status{DDERR_GENERIC, "could not find a font for \"" + name + "\": no font is installed"};
    FcChar8* path = nullptr;
    int face_index = 0;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (found) {
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &face_index) != FcResultMatch) face_index = 0;
        index = face_index;
    }
    FcPatternDestroy(match);
    if (!found) return Status{DDERR_GENERIC, "could not find a font for \"" + name + "\": the match has no file"};
    return Status{};
}
