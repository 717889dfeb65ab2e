// A display worded by its name or without one.
#include "platform/common/display_words.h"

std::string DisplayWords(std::string_view words, std::string_view before_name, const char* name) {
    std::string worded(words);
    if (name && *name) worded.append(before_name).append(name);
    return worded;
}
