// Wrapping and shortening the report's text for its message box; standard error keeps it whole.
#include "platform/common/box_text.h"

#include <algorithm>

namespace {

constexpr const char* kEllipsis = "...";
constexpr std::size_t kEllipsisLength = 3;

// A cut at byte at moved back to the start of its UTF-8 sequence.
std::size_t CharacterStart(const std::string& text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::string ShortenInTheMiddle(const std::string& word, std::size_t columns) {
    if (word.size() <= columns || columns < kEllipsisLength + 2) return word;
    const std::size_t kept = columns - kEllipsisLength;
    // The end of a path names the file, so it keeps the larger half.
    const std::size_t head = CharacterStart(word, kept / 2);
    std::size_t tail_from = word.size() - (kept - kept / 2);
    while (tail_from < word.size() && (static_cast<unsigned char>(word[tail_from]) & 0xC0) == 0x80) ++tail_from;
    return word.substr(0, head) + kEllipsis + word.substr(tail_from);
}

std::string WrapForBox(const std::string& text, std::size_t columns) {
    if (columns == 0) return text;
    std::string out;
    std::size_t line_start = 0;
    while (line_start <= text.size()) {
        const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
        std::string line;
        std::size_t at = line_start;
        while (at < line_end) {
            const std::size_t word_end = std::min(text.find(' ', at), line_end);
            const std::string word = ShortenInTheMiddle(text.substr(at, word_end - at), columns);
            if (!line.empty() && line.size() + 1 + word.size() > columns) {
                out += line + '\n';
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            at = word_end + 1;
        }
        out += line;
        if (line_end >= text.size()) break;
        out += '\n';
        line_start = line_end + 1;
    }
    return out;
}
