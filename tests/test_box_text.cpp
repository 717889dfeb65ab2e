// The error box's text: paths shortened in the middle, lines wrapped at spaces to the box's width.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/common/box_text.h"

namespace {

// One word to shorten, the width it must fit and the exact text expected back.
struct Shortening {
    const char* word;
    std::size_t columns;
    const char* shortened;
};

TEST(BoxText, ShortensInTheMiddleKeepingTheFileName) {
    const Shortening cases[] = {
        {"/opt/varnok/BackDrop.bmp", 24, "/opt/varnok/BackDrop.bmp"},
        {"/opt/varnok/BackDrop.bmp", 23, "/opt/varno...ckDrop.bmp"},
        {"/opt/varnok/BackDrop.bmp", 12, "/opt...p.bmp"},
        {"'/a/very/long/folder/name/BackDrop.bmp':", 20, "'/a/very...rop.bmp':"},
        // No room for both ends: left as it is.
        {"/opt/varnok/BackDrop.bmp", 4, "/opt/varnok/BackDrop.bmp"},
        // A UTF-8 character is never cut in two.
        {"/\xC3\xA9t\xC3\xA9/\xC3\xA9t\xC3\xA9/x.bmp", 10, "/\xC3\xA9....bmp"},
    };
    for (const Shortening& c : cases) {
        // The three dots count towards the width, and an odd column left over goes to the tail: 12
        // leaves 9, so 4 bytes of the head and 5 of the tail stay.
        const std::string shortened = ShortenInTheMiddle(c.word, c.columns);
        EXPECT_EQ(shortened, c.shortened) << c.word << " to " << c.columns;
        // The original size is allowed too, because a word with no room for both ends comes back
        // whole: 24 bytes for a width of 4.
        EXPECT_LE(shortened.size(), std::max(c.columns, std::string(c.word).size())) << c.word;
    }
}

// Whether the text is whole UTF-8 characters: each lead byte followed by as many continuation
// bytes as it announces.
bool WholeUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

// At every width that shortens it, a path of two-, three- and four-byte characters keeps whole
// characters at both ends, fits the width, and gives up no more than one character's bytes at each.
TEST(BoxText, ShortensAtEveryWidthWithoutSplittingACharacter) {
    const std::string paths[] = {
        "/home/élodie/Bilder/été/à/BackDrop.bmp",
        "/tmp/日本語のフォルダ/画像/BackDrop.bmp",
        "/srv/🎨🖼/€/x😀.bmp",
    };
    for (const std::string& path : paths) {
        for (std::size_t columns = 5; columns < path.size(); ++columns) {
            const std::string shortened = ShortenInTheMiddle(path, columns);
            const std::size_t dots = shortened.find("...");
            ASSERT_NE(dots, std::string::npos) << path << " to " << columns << ": " << shortened;
            EXPECT_TRUE(WholeUtf8(shortened)) << path << " to " << columns << ": " << shortened;
            EXPECT_LE(shortened.size(), columns) << path << " to " << columns << ": " << shortened;
            EXPECT_GE(shortened.size() + 6, columns) << path << " to " << columns << ": " << shortened;
            EXPECT_EQ(path.substr(0, dots), shortened.substr(0, dots)) << path << " to " << columns;
            const std::size_t tail = shortened.size() - dots - 3;
            EXPECT_EQ(path.substr(path.size() - tail), shortened.substr(dots + 3)) << path << " to " << columns;
        }
    }
}

struct Wrapping {
    const char* text;
    std::size_t columns;
    const char* wrapped;
};

TEST(BoxText, WrapsAtSpacesAndKeepsLineBreaks) {
    // A line breaks when the next word and its space would pass the width: "could not" takes 9 of
    // 12 and "load" would make 14. The newline replaces the space.
    const Wrapping cases[] = {
        {"short text", 20, "short text"},
        {"could not load the backdrop", 12, "could not\nload the\nbackdrop"},
        {"Varnok stopped:\n\nthe file does not exist", 14, "Varnok\nstopped:\n\nthe file does\nnot exist"},
        {"load '/a/very/long/folder/name/BackDrop.bmp': gone", 20,
         "load\n'/a/very...rop.bmp':\ngone"},
        {"", 10, ""},
    };
    for (const Wrapping& c : cases) EXPECT_EQ(WrapForBox(c.text, c.columns), c.wrapped) << c.text;
}

TEST(BoxText, NoLineIsLongerThanTheWidth) {
    // The quoted path is 141 bytes without a space, so it must be shortened even at width 100.
    const std::string text = "varnok: error -2147024893 (0x88760245): could not load the backdrop '/tmp/" +
                             std::string(120, 'x') + "/BackDrop.bmp': the file does not exist";
    for (std::size_t columns : {20u, 40u, 58u, 100u}) {
        std::istringstream lines(WrapForBox(text, columns));
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), columns) << line;
    }
}

}  // namespace
