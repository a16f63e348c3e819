// Command-line splitting and quoting.
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor {
namespace {

using Words = std::vector<std::u16string>;

struct SplitCase {
    std::u16string line;
    Words words;
};

TEST(SplitCommandLine, FollowsTheWindowsConvention) {
    const SplitCase cases[] = {
        {u"", {}},
        {u" \t  ", {}},
        {u"zor-terminal.exe", {u"zor-terminal.exe"}},
        {u"  zor.exe\t--version  ", {u"zor.exe", u"--version"}},
        // The program's own name goes through the same rules, quotes and backslashes included.
        {uR"("C:\Program Files\zor.exe" --version)", {uR"(C:\Program Files\zor.exe)", u"--version"}},
        {uR"(C:\a\\"b c" x)", {uR"(C:\a\b c)", u"x"}},
        {uR"(zor "--version")", {u"zor", u"--version"}},
        {uR"(zor --ver"sion")", {u"zor", u"--version"}},
        // An empty pair of quotes is an argument.
        {uR"(zor "")", {u"zor", u""}},
        {uR"(zor "" "")", {u"zor", u"", u""}},
        {uR"("" x)", {u"", u"x"}},
        // Backslashes are literal unless a quote follows them.
        {uR"(zor a\b a\\b a\)", {u"zor", uR"(a\b)", uR"(a\\b)", uR"(a\)"}},
        // 2n backslashes + quote: n backslashes, the quote toggles quoting.
        {uR"(zor a\\"b c")", {u"zor", uR"(a\b c)"}},
        // 2n+1 backslashes + quote: n backslashes and a literal quote.
        {uR"(zor a\"b a\\\"b)", {u"zor", uR"(a"b)", uR"(a\"b)"}},
        // Inside quotes, "" is a literal quote and ends the quoted part: in the middle, before a
        // blank, at the very end of the line, and in the program's own name.
        {uR"(zor "a""b c")", {u"zor", uR"(a"b)", u"c"}},
        {uR"(zor "a"" b")", {u"zor", uR"(a")", u"b"}},
        {uR"(zor """")", {u"zor", uR"(")"}},
        {uR"(zor "--version"")", {u"zor", uR"(--version")"}},
        {uR"(zor """)", {u"zor", uR"(")"}},
        {uR"("zor"")", {uR"(zor")"}},
        {uR"("zor"" --version)", {uR"(zor")", u"--version"}},
        {uR"("C:\zor"""x y)", {uR"(C:\zor"x y)"}},
        // Outside quotes, "" just opens and closes quoting.
        {uR"(zor a""b)", {u"zor", u"ab"}},
        // An unterminated quote runs to the end.
        {uR"(zor "a b)", {u"zor", u"a b"}},
        // Only blanks and tabs separate.
        {u"zor a\nb\vc", {u"zor", u"a\nb\vc"}},
        {u"zor \"a\tb\"\tc", {u"zor", u"a\tb", u"c"}},
    };
    for (const SplitCase& c : cases) {
        // A buffer of exactly the line's length: std::u16string keeps a NUL past its end, which
        // would hide a look-ahead one unit too far from AddressSanitizer.
        const std::vector<char16_t> exact(c.line.begin(), c.line.end());
        EXPECT_EQ(splitCommandLine(std::u16string_view(exact.data(), exact.size())), c.words)
            << "line: " << testing::PrintToString(c.line);
    }
}

TEST(SplitCommandLine, NulIsAnOrdinaryCharacter) {
    const std::u16string line(u"a\0b c", 5);
    EXPECT_EQ(splitCommandLine(line), (Words{std::u16string(u"a\0b", 3), u"c"}));
}

struct QuoteCase {
    std::u16string arg;
    std::u16string quoted;
};

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
    const QuoteCase cases[] = {
        {u"", uR"("")"},
        {u"url.dll,FileProtocolHandler", u"url.dll,FileProtocolHandler"},
        {u"https://terminal.zor.example/", u"https://terminal.zor.example/"},
        {uR"(C:\dir\)", uR"(C:\dir\)"},
        {u"a b", uR"("a b")"},
        {u"a\tb", u"\"a\tb\""},
        {uR"(a"b)", uR"(a\"b)"},
        {uR"(a\"b)", uR"(a\\\"b)"},
        {uR"(C:\my dir\)", uR"("C:\my dir\\")"},
        {uR"(a b\\)", uR"("a b\\\\")"},
        {uR"(say "hi")", uR"("say \"hi\"")"},
    };
    for (const QuoteCase& c : cases) {
        std::u16string out;
        appendQuotedArgument(out, c.arg);
        EXPECT_EQ(out, c.quoted) << "argument: " << testing::PrintToString(c.arg);
    }
}

TEST(ComposeCommandLine, JoinsWithSingleBlanks) {
    const std::u16string_view elements[] = {u"rundll32.exe", u"url.dll,FileProtocolHandler",
                                            u"https://terminal.zor.example/"};
    EXPECT_EQ(composeCommandLine(elements), u"rundll32.exe url.dll,FileProtocolHandler https://terminal.zor.example/");
}

TEST(ComposeCommandLine, RoundTripsAwkwardArguments) {
    const std::vector<std::u16string> awkward = {
        u"",
        u" ",
        u"\t",
        u"a b",
        uR"(")",
        uR"("")",
        uR"(\)",
        uR"(\\)",
        uR"(\")",
        uR"(\\")",
        uR"(a\\\"b)",
        uR"(trailing\)",
        uR"(trailing blank\ )",
        uR"(with blank\\)",
        uR"(C:\Program Files\)",
        u" \" \\ \t ",
        uR"(a""b)",
        u"\u00e9\u4e2d\U0001F600",
        u"--version",
    };
    // Each argument alone, in the program's own place, and all of them together.
    for (const std::u16string& arg : awkward) {
        for (const std::vector<std::u16string_view>& list :
             {std::vector<std::u16string_view>{u"prog", arg}, std::vector<std::u16string_view>{arg, u"x"}}) {
            const std::u16string line = composeCommandLine(list);
            EXPECT_EQ(splitCommandLine(line), (Words{list.begin(), list.end()})) << testing::PrintToString(line);
        }
    }
    const std::vector<std::u16string_view> all(awkward.begin(), awkward.end());
    EXPECT_EQ(splitCommandLine(composeCommandLine(all)), awkward);
}

}  // namespace
}  // namespace zor
