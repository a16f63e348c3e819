// UTF-8 / UTF-16 conversion and console-sized pieces.
#include "core/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zor {
namespace {

TEST(Utf, ConvertsValidText) {
    const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    const std::u16string utf16 = u"a\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(utf16ToUtf8(utf16), utf8);
    EXPECT_EQ(utf8ToUtf16(std::string("\0x", 2)), std::u16string(u"\0x", 2));
}

TEST(Utf, ConvertsTheCodePointsAtEachBoundary) {
    // Each side of every change of UTF-8 length, around the surrogates, and the last code points
    // of the BMP and of Unicode, with their encodings written out by hand.
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"U+007F", "\x7F", u"\u007F"},
        {"U+0080", "\xC2\x80", u"\u0080"},
        {"U+07FF", "\xDF\xBF", u"\u07FF"},
        {"U+0800", "\xE0\xA0\x80", u"\u0800"},
        {"U+D7FF", "\xED\x9F\xBF", u"\uD7FF"},
        {"U+E000", "\xEE\x80\x80", u"\uE000"},
        {"U+FFFD", "\xEF\xBF\xBD", u"\uFFFD"},
        {"U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
        {"U+10000", "\xF0\x90\x80\x80", u"\xD800\xDC00"},
        {"U+40000", "\xF1\x80\x80\x80", u"\xD8C0\xDC00"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        // Between other text, so a wrong length shows as a misplaced neighbour.
        EXPECT_EQ(utf8ToUtf16("<" + c.utf8 + ">"), u"<" + c.utf16 + u">");
        EXPECT_EQ(utf16ToUtf8(u"<" + c.utf16 + u">"), "<" + c.utf8 + ">");
    }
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
        // The overlong forms just below the shortest ones, each byte replaced alone.
        {"\xC1\xBFx", u"\uFFFD\uFFFDx"},
        {"\xE0\x9F\xBFx", u"\uFFFD\uFFFD\uFFFDx"},
        {"\xF0\x8F\xBF\xBFx", u"\uFFFD\uFFFD\uFFFD\uFFFDx"},
        // Leads no sequence may start with, and a continuation byte on its own.
        {"\xC0x\xF5\x80x\xF8x\xBFx", u"\uFFFDx\uFFFD\uFFFDx\uFFFDx\uFFFDx"},
        // Valid prefixes cut short by an ASCII character or by the end: one replacement each.
        {"\xDFx", u"\uFFFDx"},
        {"\xE0\xA0x", u"\uFFFDx"},
        {"\xED\x9Fx", u"\uFFFDx"},
        {"\xF0\x90\x80x", u"\uFFFDx"},
        {"\xF1\x80x", u"\uFFFDx"},
        {"\xF4\x8F\xBF", u"\uFFFD"},
        // The second byte out of its lead's range: the lead alone is replaced, and the byte
        // starts over.
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC2\xC2\x80", u"\uFFFD\u0080"},
        {"\xE1\x80\xE1\x80\x80", u"\uFFFD\u1000"},
        // A byte just outside 0x80-0xBF where a continuation byte must come, as the first,
        // second and third: below it 0x7F, a character of its own; above it 0xC0, a lead no
        // sequence may start with. What came before is replaced once, and the byte starts over.
        {"\xC2\x7F", u"\uFFFD\x7F"},
        {"\xC2\xC0", u"\uFFFD\uFFFD"},
        {"\xE1\x80\x7F", u"\uFFFD\x7F"},
        {"\xE1\x80\xC0", u"\uFFFD\uFFFD"},
        {"\xF1\x80\x80\x7F", u"\uFFFD\x7F"},
        {"\xF1\x80\x80\xC0", u"\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
    }
    EXPECT_EQ(utf16ToUtf8(u"\xD800x\xDC00"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    EXPECT_EQ(utf16ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf16ToUtf8(u"\xDBFF\xDBFF\xDFFF"), "\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

TEST(Utf, LoneHighSurrogateAtTheEndOfAViewReadsNothingPastIt) {
    // Heap arrays of exactly the view's length, so AddressSanitizer sees a look-ahead past the
    // end; a std::u16string would hide it behind its terminating NUL.
    struct Case {
        std::u16string units;
        std::string utf8;
    };
    const Case cases[] = {
        {u"\xD800", "\xEF\xBF\xBD"},
        {u"ab\xDBFF", "ab\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const auto exact = std::make_unique<char16_t[]>(c.units.size());
        std::ranges::copy(c.units, exact.get());
        EXPECT_EQ(utf16ToUtf8(std::u16string_view(exact.get(), c.units.size())), c.utf8);
    }
    // A view that ends between the halves of a pair: its end is the end, not the low half.
    const std::u16string paired = u"a\xD800\xDC00";
    EXPECT_EQ(utf16ToUtf8(std::u16string_view(paired).substr(0, 2)), "a\xEF\xBF\xBD");
}

TEST(Utf, PiecesAtSmallSizes) {
    // "a", U+00E9, U+1F600 (a pair), U+4E2D, a malformed byte (U+FFFD) and U+1F600 again: units
    // of one, one, two, one, one and two, from 1, 2, 4, 3, 1 and 4 bytes.
    const std::string mixed = "a\xC3\xA9\xF0\x9F\x98\x80\xE4\xB8\xAD\xFF\xF0\x9F\x98\x80";
    struct Piece {
        std::u16string units;
        std::size_t bytes;
    };
    struct Case {
        std::string text;
        std::size_t maxUnits;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {mixed, 2, {{u"a\u00E9", 3}, {u"\U0001F600", 4}, {u"\u4E2D\uFFFD", 4}, {u"\U0001F600", 4}}},
        {mixed, 3, {{u"a\u00E9", 3}, {u"\U0001F600\u4E2D", 7}, {u"\uFFFD\U0001F600", 5}}},
        {mixed, 4, {{u"a\u00E9\U0001F600", 7}, {u"\u4E2D\uFFFD\U0001F600", 8}}},
        {mixed, 5, {{u"a\u00E9\U0001F600\u4E2D", 10}, {u"\uFFFD\U0001F600", 5}}},
        {mixed, 8, {{u"a\u00E9\U0001F600\u4E2D\uFFFD\U0001F600", 15}}},
        // The first and last code points that take a pair, and the last that does not.
        {"a\xF0\x90\x80\x80", 2, {{u"a", 1}, {u"\U00010000", 4}}},
        {"a\xF4\x8F\xBF\xBF", 2, {{u"a", 1}, {u"\U0010FFFF", 4}}},
        {"a\xEF\xBF\xBF", 2, {{u"a\uFFFF", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in pieces of " + std::to_string(c.maxUnits));
        std::string_view rest = c.text;
        for (const Piece& expected : c.pieces) {
            const Utf16Piece piece = nextUtf16Piece(rest, c.maxUnits);
            EXPECT_EQ(piece.units, expected.units);
            ASSERT_EQ(piece.bytesConsumed, expected.bytes);
            rest.remove_prefix(piece.bytesConsumed);
        }
        EXPECT_TRUE(rest.empty());
    }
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
