// The program search: where a bare name may be found, and where it must never be run from.
#include "core/program_search.h"

#include <gtest/gtest.h>

#include "fake_file_system.h"

namespace zor {
namespace {

using fakes::FakeFileSystem;

constexpr std::u16string_view kName = u"rundll32.exe";
// addFile takes a file's identity: paths added with the same number are one file, as hard links
// are, and different numbers are different files.
constexpr int kSystemCopy = 1;
constexpr int kPlantedCopy = 2;

// Each test starts with one copy of the program in the system directory and a PATH that reaches
// it, then changes fs and env before calling find(), which reads both when called. Files planted
// under C:\work count as being in the current directory unless a test sets fs.cwd.
class ProgramSearch : public ::testing::Test {
protected:
    ProgramSearch() {
        fs.addDirectory(u"C:\\Windows\\System32");
        fs.addFile(u"C:\\Windows\\System32\\rundll32.exe", kSystemCopy);
        env.path = u"C:\\Windows\\System32;C:\\Windows";
    }

    Result<std::u16string> find(std::u16string_view name = kName) { return findProgram(name, env, fs); }

    FakeFileSystem fs;
    SearchEnvironment env;
};

TEST_F(ProgramSearch, FindsTheProgramThroughAnAbsolutePathEntry) {
    const auto r = find();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), u"C:\\Windows\\System32\\rundll32.exe");
}

TEST_F(ProgramSearch, RefusesADifferentCopyInTheCurrentDirectory) {
    // PATH still leads to the system's copy, but the search does not fall through to it: a
    // current-directory match with another identity, 2 against 1, makes it fail.
    fs.addFile(u"C:\\work\\rundll32.exe", kPlantedCopy);
    EXPECT_FALSE(find().ok());
}

TEST_F(ProgramSearch, RunsTheSameFileFromTheCurrentDirectoryByItsAbsolutePath) {
    // The current directory is the system directory itself, or holds a hard link to its copy.
    for (const std::u16string cwd : {u"C:\\Windows\\System32", u"c:/windows/system32"}) {
        fs.cwd = cwd;
        const auto r = find();
        ASSERT_TRUE(r.ok()) << r.error();
        // The PATH entry's spelling is returned, even when the current directory is written
        // c:/windows/system32.
        EXPECT_EQ(r.value(), u"C:\\Windows\\System32\\rundll32.exe");
    }
    fs.cwd = u"C:\\work";
    fs.addFile(u"C:\\work\\rundll32.exe", kSystemCopy);
    const auto r = find();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), u"C:\\Windows\\System32\\rundll32.exe");
}

TEST_F(ProgramSearch, SkipsTheCurrentDirectoryWhenNoDefaultCurrentDirectoryIsSetEvenEmpty) {
    fs.addFile(u"C:\\work\\rundll32.exe", kPlantedCopy);
    env.noDefaultCurrentDirectoryInExePath = u"";
    const auto r = find();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), u"C:\\Windows\\System32\\rundll32.exe");
    // rfind from position 0 is a starts-with check: the planted file must not even be looked up,
    // nor C:\Windows, which follows the match on PATH.
    for (const std::u16string& q : fs.queried) {
        EXPECT_EQ(q.rfind(u"C:\\Windows\\System32\\", 0), 0U) << testing::PrintToString(q);
    }
}

TEST_F(ProgramSearch, NeverRunsAMatchFromARelativePathEntry) {
    fs.addFile(u"C:\\work\\bin\\rundll32.exe", kPlantedCopy);
    env.noDefaultCurrentDirectoryInExePath = u"1";

    // Here bin resolves against the current directory to file 2, while System32 holds file 1; the
    // relative entry is not simply skipped.
    env.path = u"bin;C:\\Windows\\System32";
    EXPECT_FALSE(find().ok()) << "a different file follows the relative match";

    env.path = u"bin";
    EXPECT_FALSE(find().ok()) << "only a relative match";

    // The same file reached through two relative entries, then through an absolute one.
    fs.addDirectory(u"C:\\work\\bin");
    // Both relative matches and C:\work\bin are file 2, so the absolute path is returned. The
    // search ends there, so file 1 in System32 causes no refusal.
    env.path = u"bin;.\\bin;C:\\work\\bin;C:\\Windows\\System32";
    const auto r = find();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), u"C:\\work\\bin\\rundll32.exe");
}

TEST_F(ProgramSearch, RunsFromAnEntryOnAnyDrive) {
    env.noDefaultCurrentDirectoryInExePath = u"";
    struct Case {
        std::u16string path;
        std::u16string found;
    };
    for (const Case& c : {Case{u"a:\\bin", u"a:\\bin\\rundll32.exe"}, Case{u"z:/bin", u"z:/bin\\rundll32.exe"},
                          Case{u"Z:\\bin\\", u"Z:\\bin\\rundll32.exe"}, Case{u"A:/", u"A:/rundll32.exe"}}) {
        fs.addFile(c.found, kSystemCopy);
        env.path = c.path;
        const auto r = find();
        ASSERT_TRUE(r.ok()) << testing::PrintToString(c.path) << ": " << r.error();
        EXPECT_EQ(r.value(), c.found);
    }
}

TEST_F(ProgramSearch, FailsWithoutAnyMatch) {
    env.path = u"C:\\Windows;D:\\tools";
    EXPECT_FALSE(find().ok());
    env.path.reset();
    EXPECT_FALSE(find().ok());
}

TEST_F(ProgramSearch, SkipsAFolderNamedLikeTheProgram) {
    fs.addDirectory(u"C:\\tools\\rundll32.exe");
    env.path = u"C:\\tools;C:\\Windows\\System32";
    const auto r = find();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), u"C:\\Windows\\System32\\rundll32.exe");
}

TEST_F(ProgramSearch, SplitsPathOutsideQuotesAndSkipsEmptyEntries) {
    fs.addFile(u"C:\\odd;dir\\rundll32.exe", kSystemCopy);
    // The semicolon inside the quotes belongs to the folder name, and the quotes themselves are
    // dropped from the result.
    env.path = u";;\"C:\\odd;dir\";C:\\Windows\\System32";
    const auto r = find();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), u"C:\\odd;dir\\rundll32.exe");
}

TEST_F(ProgramSearch, TriesTheNameAsGivenThenEachExtensionInOrder) {
    env.noDefaultCurrentDirectoryInExePath = u"";
    env.path = u"C:\\bin\\";
    fs.addFile(u"C:\\bin\\tool.bat", 7);
    fs.addFile(u"C:\\bin\\tool.cmd", 8);

    struct Case {
        std::optional<std::u16string> pathExt;
        std::vector<std::u16string> tried;
        bool found;
    };
    // Unset and empty both mean the default list, where the search stops at tool.bat before .cmd
    // is tried. A lone semicolon is set but names no extension, so just the bare name is tried.
    // With CMD first, tool.cmd wins over tool.bat; .EXE alone replaces the defaults, so the
    // existing tool.bat is missed.
    const Case cases[] = {
        {std::nullopt, {u"tool", u"tool.com", u"tool.exe", u"tool.bat"}, true},
        {u"", {u"tool", u"tool.com", u"tool.exe", u"tool.bat"}, true},
        {u";", {u"tool"}, false},
        {u"CMD;;.Bat", {u"tool", u"tool.cmd"}, true},
        {u".EXE", {u"tool", u"tool.exe"}, false},
    };
    for (const Case& c : cases) {
        env.pathExt = c.pathExt;
        // Lookups pile up across rounds, and the comparison below covers their order and number.
        fs.queried.clear();
        const auto r = find(u"tool");
        std::vector<std::u16string> expected;
        expected.reserve(c.tried.size());
        for (const std::u16string& name : c.tried) {
            expected.push_back(u"C:\\bin\\" + name);
        }
        EXPECT_EQ(fs.queried, expected) << "PATHEXT " << testing::PrintToString(c.pathExt);
        EXPECT_EQ(r.ok(), c.found) << "PATHEXT " << testing::PrintToString(c.pathExt);
    }
}

TEST(ExecutableExtensions, LowerCasesAndAddsTheDot) {
    EXPECT_EQ(executableExtensions(u".COM;EXE;;.Ps1;"), (std::vector<std::u16string>{u".com", u".exe", u".ps1"}));
    EXPECT_EQ(executableExtensions(std::nullopt), (std::vector<std::u16string>{u".com", u".exe", u".bat", u".cmd"}));
    EXPECT_TRUE(executableExtensions(u";;").empty());
}

TEST(PathRules, AbsoluteAndJoin) {
    for (const std::u16string_view p : {u"C:\\", u"c:/x", u"\\\\server\\share", u"\\\\?\\C:\\x", u"//host/share"}) {
        EXPECT_TRUE(isAbsolutePath(p)) << testing::PrintToString(std::u16string(p));
    }
    // C: and C:bin depend on the drive's current directory, \Windows and /x on the current drive,
    // and the last two lack a server name.
    for (const std::u16string_view p : {u"", u".", u"bin", u"C:", u"C:bin", u"\\Windows", u"/x", u"\\\\", u"\\\\\\x"}) {
        EXPECT_FALSE(isAbsolutePath(p)) << testing::PrintToString(std::u16string(p));
    }
    // Every drive letter in either case, with either separator; the characters next to the
    // letters in ASCII, digits and non-ASCII letters are no drive.
    for (const std::u16string_view letters : {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", u"abcdefghijklmnopqrstuvwxyz"}) {
        for (const char16_t letter : letters) {
            for (const char16_t separator : {u'\\', u'/'}) {
                const std::u16string p{letter, u':', separator, u'x'};
                EXPECT_TRUE(isAbsolutePath(p)) << testing::PrintToString(p);
            }
        }
    }
    for (const char16_t notALetter : std::u16string_view(u"@[`{09:.\u00C4\u0430")) {
        const std::u16string p{notALetter, u':', u'\\', u'x'};
        EXPECT_FALSE(isAbsolutePath(p)) << testing::PrintToString(p);
    }
    EXPECT_EQ(joinPath(u"C:\\bin", u"a.exe"), u"C:\\bin\\a.exe");
    EXPECT_EQ(joinPath(u"C:\\bin\\", u"a.exe"), u"C:\\bin\\a.exe");
    EXPECT_EQ(joinPath(u"C:/bin/", u"a.exe"), u"C:/bin/a.exe");
    // A separator here would turn the drive's current directory into its root, C:\a.exe.
    EXPECT_EQ(joinPath(u"C:", u"a.exe"), u"C:a.exe");
    EXPECT_EQ(joinPath(u".", u"a.exe"), u".\\a.exe");
}

}  // namespace
}  // namespace zor
