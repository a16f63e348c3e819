// UTF-8 / UTF-16 conversion and console-sized pieces.
#include "core/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

TEST(Utf, ConvertsValidText) {
    const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    const std::u16string utf16 = u"a\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(utf16ToUtf8(utf16), utf8);
    EXPECT_EQ(utf8ToUtf16(std::string("\0x", 2)), std::u16string(u"\0x", 2));
}

TEST(Utf, ReplacesMalformedInput) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"\x80", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE4\xB8", u"\uFFFD"},                            // truncated: one replacement for the prefix
        {"\xE4\xB8x", u"\uFFFDx"},
        {"\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
    }
    EXPECT_EQ(utf16ToUtf8(u"\xD800x\xDC00"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(Utf, PiecesNeverSplitASurrogatePair) {
    // 15999 ASCII characters, then an emoji that would straddle the 16000-unit boundary.
    const std::string text = std::string(15999, 'a') + "\xF0\x9F\x98\x80" + "bc";
    const Utf16Piece first = nextUtf16Piece(text);
    EXPECT_EQ(first.units.size(), 15999U);
    EXPECT_EQ(first.bytesConsumed, 15999U);
    const Utf16Piece second = nextUtf16Piece(std::string_view(text).substr(first.bytesConsumed));
    EXPECT_EQ(second.units, u"\U0001F600bc");
    EXPECT_EQ(second.bytesConsumed, 6U);
}

TEST(Utf, PiecesCoverTheWholeText) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "\xC3\xA9\xF0\x9F\x98\x80";
    }
    std::u16string joined;
    std::string_view rest = text;
    while (!rest.empty()) {
        const Utf16Piece piece = nextUtf16Piece(rest);
        ASSERT_LE(piece.units.size(), kConsolePieceUnits);
        ASSERT_GT(piece.bytesConsumed, 0U);
        joined += piece.units;
        rest.remove_prefix(piece.bytesConsumed);
    }
    EXPECT_EQ(joined, utf8ToUtf16(text));
}

}  // namespace
}  // namespace zor
