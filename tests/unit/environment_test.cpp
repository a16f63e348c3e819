// The child's environment block.
#include "core/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zor {
namespace {

// The block's entries, checking that it is NUL-separated and closed by an extra NUL.
std::vector<std::u16string> entriesOf(const std::u16string& block) {
    std::vector<std::u16string> entries;
    EXPECT_GE(block.size(), 2U);
    EXPECT_EQ(block.substr(block.size() - 2), std::u16string(2, u'\0'));
    std::size_t start = 0;
    while (start < block.size() - 1) {
        const std::size_t end = block.find(u'\0', start);
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::vector<std::u16string> build(const std::vector<std::u16string>& entries, std::u16string_view systemRoot = u"") {
    return entriesOf(buildEnvironmentBlock(entries, systemRoot));
}

TEST(EnvironmentName, RunsToTheFirstEqualsAfterTheFirstCharacter) {
    EXPECT_EQ(environmentName(u"PATH=C:\\a=b"), u"PATH");
    EXPECT_EQ(environmentName(u"=C:=C:\\work"), u"=C:");
    EXPECT_EQ(environmentName(u"=ExitCode=00000000"), u"=ExitCode");
    EXPECT_EQ(environmentName(u"EMPTY="), u"EMPTY");
    EXPECT_EQ(environmentName(u"NOEQUALS"), u"NOEQUALS");
    EXPECT_EQ(environmentName(u"="), u"=");
}

TEST(EnvironmentBlock, KeepsTheLastOfCaseInsensitiveDuplicates) {
    EXPECT_EQ(build({u"Path=first", u"SYSTEMROOT=C:\\Windows", u"PATH=second", u"path=third", u"X=1"}),
              (std::vector<std::u16string>{u"path=third", u"SYSTEMROOT=C:\\Windows", u"X=1"}));
}

TEST(EnvironmentBlock, KeepsEveryDriveDirectoryEntry) {
    EXPECT_EQ(
        build({u"=D:=D:\\data", u"=C:=C:\\work", u"=ExitCode=00000001", u"SystemRoot=C:\\Windows", u"=c:=C:\\new"}),
        (std::vector<std::u16string>{u"=c:=C:\\new", u"=D:=D:\\data", u"=ExitCode=00000001",
                                     u"SystemRoot=C:\\Windows"}));
}

TEST(EnvironmentBlock, AddsSystemRootWhenMissing) {
    EXPECT_EQ(build({u"B=2", u"A=1"}, u"C:\\WINDOWS"),
              (std::vector<std::u16string>{u"A=1", u"B=2", u"SYSTEMROOT=C:\\WINDOWS"}));
    // Unknown to the launcher too: still present, empty.
    EXPECT_EQ(build({u"ZZ=1"}), (std::vector<std::u16string>{u"SYSTEMROOT=", u"ZZ=1"}));
    // Present in any case: kept as it is, not added again.
    EXPECT_EQ(build({u"systemroot=D:\\Win"}, u"C:\\WINDOWS"), (std::vector<std::u16string>{u"systemroot=D:\\Win"}));
}

TEST(EnvironmentBlock, HoldsSystemRootOnlyWhenAKeptEntryHasThatName) {
    struct Case {
        std::vector<std::u16string> entries;
        bool holds;
    };
    const Case cases[] = {
        {{}, false},
        {{u"A=1", u"SystemRoot=C:\\Windows", u"Z=2"}, true},
        {{u"systemroot="}, true},
        {{u"SYSTEMROOT"}, true},
        {{u"SYSTEMROOTS=x", u"SYSTEMROO=x", u"=SYSTEMROOT=x", u" SYSTEMROOT=x"}, false},
        {{std::u16string(u"SYSTEMROOT=C:\0", 14)}, false},
        {{u"", u"SYSTEMROOT=C:"}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(holdsSystemRoot(c.entries), c.holds) << testing::PrintToString(c.entries);
        // The block agrees: it has a SYSTEMROOT of the given value exactly when none is held.
        const std::vector<std::u16string> block = build(c.entries, u"given");
        EXPECT_EQ(std::count(block.begin(), block.end(), u"SYSTEMROOT=given"), c.holds ? 0 : 1);
    }
    // Names are compared after the given fold: with one that keeps the case, only the
    // upper-case spelling counts.
    const NameFolder keepCase = [](std::u16string_view name) { return std::u16string(name); };
    const std::vector<std::u16string> mixed{u"SystemRoot=x"};
    const std::vector<std::u16string> upper{u"SYSTEMROOT=x"};
    EXPECT_FALSE(holdsSystemRoot(mixed, keepCase));
    EXPECT_TRUE(holdsSystemRoot(upper, keepCase));
}

TEST(EnvironmentBlock, OrdersByUpperCasedName) {
    // Upper-casing puts '_' (0x5F) after the letters and "a" beside "A"; only the name counts,
    // so "AB=" sorts after "A=" whatever the values. "zeta" and "_X" show that 'z' is
    // upper-cased too; '`' and '{', the neighbours of a-z, stay as they are and sort after '_'.
    EXPECT_EQ(
        build({u"_X=1", u"b=2", u"{=5", u"A=3", u"AB=0", u"zeta=6", u"a1=4", u"`=7", u"SystemRoot=S", u"=C:=C:\\"}),
        (std::vector<std::u16string>{u"=C:=C:\\", u"A=3", u"a1=4", u"AB=0", u"b=2", u"SystemRoot=S", u"zeta=6", u"_X=1",
                                     u"`=7", u"{=5"}));
}

TEST(EnvironmentBlock, NamesThatDifferInAnyCharacterAreTwoVariables) {
    // Only the case of a-z is ignored: the last character counts, one-letter names are names,
    // and '@', '[', '`' and '{' (the neighbours of A-Z and a-z) are not letters.
    EXPECT_EQ(build({u"A2=2", u"A1=1", u"B=b", u"A=a", u"@=at", u"`=grave", u"[=open", u"{=brace", u"SystemRoot=S"}),
              (std::vector<std::u16string>{u"@=at", u"A=a", u"A1=1", u"A2=2", u"B=b", u"SystemRoot=S", u"[=open",
                                           u"`=grave", u"{=brace"}));
}

TEST(EnvironmentBlock, AsciiUpperMapsExactlyTheLettersAToZ) {
    // Every printable ASCII character, then the first units past ASCII, which stay as they are.
    EXPECT_EQ(asciiUpper(u" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                         u"abcdefghijklmnopqrstuvwxyz{|}~\u007F\u00E0\u00FF\u0101"),
              u" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
              u"ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~\u007F\u00E0\u00FF\u0101");
}

TEST(EnvironmentBlock, ComparesNamesWithTheGivenFoldButOrdersByAsciiUpperCase) {
    // A fold that also knows \u00E4/\u00C4, as the system's does.
    const NameFolder fold = [](std::u16string_view name) {
        std::u16string upper = asciiUpper(name);
        std::ranges::replace(upper, u'\u00E4', u'\u00C4');
        return upper;
    };
    const std::vector<std::u16string> entries{u"\u00C4X=1", u"b=2", u"\u00E4x=3", u"SystemRoot=S"};
    EXPECT_EQ(entriesOf(buildEnvironmentBlock(entries, u"", fold)),
              (std::vector<std::u16string>{u"b=2", u"SystemRoot=S", u"\u00E4x=3"}));
    // a-z alone tells them apart.
    EXPECT_EQ(build(entries), (std::vector<std::u16string>{u"b=2", u"SystemRoot=S", u"\u00C4X=1", u"\u00E4x=3"}));
}

TEST(EnvironmentBlock, LeavesOutEntriesABlockCannotHold) {
    // Each such entry is dropped alone, first, between others or last, and never hides an
    // earlier entry of its name.
    const std::u16string withNul(u"A=1\0B=2", 7);
    struct Case {
        std::vector<std::u16string> entries;
        std::vector<std::u16string> block;
    };
    const Case cases[] = {
        {{u"", withNul, u"C=3"}, {u"C=3", u"SYSTEMROOT=R"}},
        {{u"C=3", u"", u"D=4", withNul, u"E=5"}, {u"C=3", u"D=4", u"E=5", u"SYSTEMROOT=R"}},
        {{u"C=3", u"D=4", u""}, {u"C=3", u"D=4", u"SYSTEMROOT=R"}},
        {{u"C=3", u"D=4", withNul}, {u"C=3", u"D=4", u"SYSTEMROOT=R"}},
        {{u"A=0", withNul}, {u"A=0", u"SYSTEMROOT=R"}},
        {{u"SystemRoot=S", std::u16string(u"SYSTEMROOT=T\0", 13)}, {u"SystemRoot=S"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build(c.entries, u"R"), c.block) << testing::PrintToString(c.entries);
    }
    // Found by fuzzing: a NUL in the launcher's own value used to start a stray entry "B=2".
    EXPECT_EQ(build({u"C=3"}, std::u16string_view(u"R\0B=2", 5)),
              (std::vector<std::u16string>{u"C=3", u"SYSTEMROOT=R"}));
}

}  // namespace
}  // namespace zor
