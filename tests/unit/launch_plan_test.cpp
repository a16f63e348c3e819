// Preparing the opener's child: located path, command line and environment together.
#include "core/launch_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_file_system.h"

namespace zor {
namespace {

// A Windows (or system) directory that counts how often it is asked for, and fails when told to.
struct FakeWindowsDirectory {
    int asked = 0;
    bool fails = false;
    std::u16string path = u"D:\\Win";
    std::string failure = "GetSystemWindowsDirectoryW: no";

    WindowsDirectory source() {
        return [this]() -> Result<std::u16string> {
            ++asked;
            if (fails) {
                return Result<std::u16string>::failure(failure);
            }
            return path;
        };
    }
};

struct FakeSystemDirectory : FakeWindowsDirectory {
    FakeSystemDirectory() {
        path = u"D:\\Win\\System32";
        failure = "GetSystemDirectoryW: no";
    }
};

TEST(LaunchPlan, RunsTheLocatedFileWithTheBareNameOnItsCommandLine) {
    fakes::FakeFileSystem fs;
    fs.addFile(u"D:\\Win\\System32\\rundll32.exe", 1);
    const std::vector<std::u16string> entries{u"Path=D:\\Win\\System32", u"B=2"};
    FakeWindowsDirectory windows;
    const LaunchInputs inputs{{u"D:\\Win\\System32", std::nullopt, std::nullopt}, entries, windows.source()};
    const auto plan = planOpen(u"https://terminal.zor.example/", inputs, fs);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan.value().programPath, u"D:\\Win\\System32\\rundll32.exe");
    EXPECT_EQ(plan.value().commandLine, u"rundll32.exe url.dll,FileProtocolHandler https://terminal.zor.example/");
    constexpr char16_t block[] = u"B=2\0Path=D:\\Win\\System32\0SYSTEMROOT=D:\\Win\0";  // + the literal's NUL
    EXPECT_EQ(plan.value().environmentBlock, std::u16string(block, std::size(block)));
}

TEST(LaunchPlan, ChildWithoutSystemRootGetsTheWindowsDirectory) {
    fakes::FakeFileSystem fs;
    fs.addFile(u"C:\\bin\\rundll32.exe", 1);
    struct Case {
        std::vector<std::u16string> entries;
        int asked;                   // times the Windows directory is asked for
        const char16_t* systemRoot;  // the block's entry
    };
    const Case cases[] = {
        {{u"A=1"}, 1, u"SYSTEMROOT=D:\\Win"},
        {{u"A=1", u"SystemRoot=E:\\Other"}, 0, u"SystemRoot=E:\\Other"},
        {{u"systemroot="}, 0, u"systemroot="},
        {{std::u16string(u"SYSTEMROOT=\0", 12)}, 1, u"SYSTEMROOT=D:\\Win"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.entries));
        FakeWindowsDirectory windows;
        const LaunchInputs inputs{{u"C:\\bin", std::nullopt, u""}, c.entries, windows.source()};
        const auto plan = planOpen(u"https://x/", inputs, fs);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(windows.asked, c.asked);
        // Every entry is followed by a NUL, so the block with one in front holds each as
        // NUL + entry + NUL.
        const std::u16string block = std::u16string(1, u'\0') + plan.value().environmentBlock;
        EXPECT_NE(block.find(std::u16string(1, u'\0') + c.systemRoot + u'\0'), std::u16string::npos)
            << testing::PrintToString(block);
    }
}

TEST(LaunchPlan, FailsWhenTheProgramOrTheWindowsDirectoryCannotBeFound) {
    fakes::FakeFileSystem fs;
    FakeWindowsDirectory windows;
    const LaunchInputs nowhere{{u"C:\\nowhere", std::nullopt, u""}, {}, windows.source()};
    EXPECT_FALSE(planOpen(u"https://x/", nowhere, fs).ok());

    fs.addFile(u"C:\\bin\\rundll32.exe", 1);
    windows.fails = true;
    const std::vector<std::u16string> entries{u"A=1"};
    const LaunchInputs inputs{{u"C:\\bin", std::nullopt, u""}, entries, windows.source()};
    const auto plan = planOpen(u"https://x/", inputs, fs);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), "GetSystemWindowsDirectoryW: no");
}

TEST(LaunchPlan, ABatchFileRunsThroughTheSystemsCmd) {
    // What cmd.exe's own help asks for: /s and one pair of quotes around the whole command, the
    // batch file's path quoted inside them. /d keeps the registry's AutoRun commands out.
    struct Case {
        const char16_t* file;     // the only match on PATH
        const char16_t* pathExt;  // or null: unset
        const char16_t* commandLine;
    };
    const Case cases[] = {
        {u"C:\\early\\rundll32.exe.bat", nullptr,
         uR"(cmd.exe /d /s /c ""C:\early\rundll32.exe.bat" url.dll,FileProtocolHandler https://terminal.zor.example/")"},
        {u"C:\\early\\rundll32.exe.cmd", u".CMD;.EXE",
         uR"(cmd.exe /d /s /c ""C:\early\rundll32.exe.cmd" url.dll,FileProtocolHandler https://terminal.zor.example/")"},
        {u"C:\\early\\rundll32.exe.bat", u".BAT",
         uR"(cmd.exe /d /s /c ""C:\early\rundll32.exe.bat" url.dll,FileProtocolHandler https://terminal.zor.example/")"},
        {u"C:\\Program Files (x86)\\a b\\rundll32.exe.bat", nullptr,
         uR"(cmd.exe /d /s /c ""C:\Program Files (x86)\a b\rundll32.exe.bat" url.dll,FileProtocolHandler https://terminal.zor.example/")"},
        // A PATHEXT item keeps its trailing dots and blanks, and Windows drops them from the name
        // it opens: the candidate "rundll32.exe.bat." is the batch file rundll32.exe.bat, and cmd
        // is given it by that name.
        {u"C:\\early\\rundll32.exe.bat", u".COM;.EXE;.BAT.;.CMD",
         uR"(cmd.exe /d /s /c ""C:\early\rundll32.exe.bat" url.dll,FileProtocolHandler https://terminal.zor.example/")"},
        {u"C:\\early\\rundll32.exe.cmd", u".EXE;CMD ",
         uR"(cmd.exe /d /s /c ""C:\early\rundll32.exe.cmd" url.dll,FileProtocolHandler https://terminal.zor.example/")"},
        {u"C:\\a b\\rundll32.exe.bat", u".Bat. . ",
         uR"(cmd.exe /d /s /c ""C:\a b\rundll32.exe.bat" url.dll,FileProtocolHandler https://terminal.zor.example/")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.file)));
        const std::u16string file = c.file;
        const std::u16string folder = file.substr(0, file.rfind(u'\\'));
        fakes::FakeFileSystem fs;
        fs.addFile(file, 1);
        fs.addFile(u"C:\\later\\rundll32.exe", 2);
        const std::vector<std::u16string> entries{u"SystemRoot=D:\\Win", u"A=1"};
        FakeWindowsDirectory windows;
        FakeSystemDirectory system;
        std::optional<std::u16string> pathExt;
        if (c.pathExt != nullptr) {
            pathExt = c.pathExt;
        }
        const LaunchInputs inputs{{folder + u";C:\\later", pathExt, u""}, entries, windows.source(), system.source()};
        const auto plan = planOpen(u"https://terminal.zor.example/", inputs, fs);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(plan.value().programPath, u"D:\\Win\\System32\\cmd.exe");
        EXPECT_EQ(plan.value().commandLine, c.commandLine);
        EXPECT_EQ(plan.value().batchFile, file);
        EXPECT_EQ(system.asked, 1);
        // The child's environment is the one any program found would get.
        constexpr char16_t block[] = u"A=1\0SystemRoot=D:\\Win\0";
        EXPECT_EQ(plan.value().environmentBlock, std::u16string(block, std::size(block)));
    }
}

TEST(LaunchPlan, AProgramFoundIsRunByItselfWithoutAskingForTheSystemDirectory) {
    // Only .bat and .cmd go through cmd.exe; in any case of letters, and only as the last
    // extension.
    for (const char16_t* name : {u"rundll32.exe", u"rundll32.exe.com", u"rundll32.exe.batx", u"rundll32.exe.bat.exe"}) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(name)));
        fakes::FakeFileSystem fs;
        fs.addFile(std::u16string(u"C:\\bin\\") + name, 1);
        const std::vector<std::u16string> entries{u"SystemRoot=D:\\Win"};
        FakeWindowsDirectory windows;
        FakeSystemDirectory system;
        const LaunchInputs inputs{
            {u"C:\\bin", u".COM;.BATX;.BAT.EXE", u""}, entries, windows.source(), system.source()};
        const auto plan = planOpen(u"https://x/", inputs, fs);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(plan.value().programPath, std::u16string(u"C:\\bin\\") + name);
        EXPECT_EQ(plan.value().commandLine, u"rundll32.exe url.dll,FileProtocolHandler https://x/");
        EXPECT_TRUE(plan.value().batchFile.empty());
        EXPECT_EQ(system.asked, 0);
    }
    // Decided on the name Windows opens: trailing dots and blanks go, except after \\?\, which
    // names the file "a.bat." itself, one CreateProcessW runs as a program.
    for (const char16_t* path : {u"a.BAT", u"C:\\x\\a.Cmd", u"a.exe.bat", u"C:\\x.bat\\a.cmd", u".bat", u"a.bat.",
                                 u"C:\\x\\a.CMD ", u"a.bat. .. ", u"\\\\?\\C:\\x\\a.bat"}) {
        EXPECT_TRUE(isBatchFile(path)) << testing::PrintToString(std::u16string(path));
    }
    for (const char16_t* path : {u"a.exe", u"a.bat.exe", u"bat", u"a.cmdx", u"C:\\x.bat\\a", u"a.bat.x", u"a.ba t",
                                 u"a.bat.exe.", u"\\\\?\\C:\\x\\a.bat.", u"\\\\?\\C:\\x\\a.cmd "}) {
        EXPECT_FALSE(isBatchFile(path)) << testing::PrintToString(std::u16string(path));
    }
}

TEST(LaunchPlan, ABatchFileCmdWouldRewriteIsNotRun) {
    // cmd.exe expands %NAME% (and !NAME! where the registry turns delayed expansion on) even
    // inside quotes, and takes & | < > ^ ( ) as its own syntax outside them: such a batch path or
    // address would make cmd run something else than the file found.
    // A batch file matched through a PATHEXT item with a trailing dot or blank is refused alike.
    struct Case {
        const char16_t* folder;
        const char16_t* address;
        const char16_t* pathExt = nullptr;  // or null: unset
    };
    const Case cases[] = {
        {u"C:\\%PATH%", u"https://x/"},
        {u"C:\\a!b!", u"https://x/"},
        {u"C:\\bin", u"https://x/?a=1&calc"},
        {u"C:\\bin", u"https://x/%PATH%"},
        {u"C:\\bin", u"https://x/ a"},
        {u"C:\\bin", u"https://x/\"a"},
        {u"C:\\bin", u"https://x/\na"},
        {u"C:\\bin", u"https://x/^|more"},
        {u"C:\\bin", u""},
        {u"C:\\%PATH%", u"https://x/", u".EXE;.BAT."},
        {u"C:\\bin", u"https://x/?a=1&calc", u".BAT "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.folder) + u" " + c.address));
        fakes::FakeFileSystem fs;
        fs.addFile(std::u16string(c.folder) + u"\\rundll32.exe.bat", 1);
        const std::vector<std::u16string> entries{u"SystemRoot=D:\\Win"};
        FakeWindowsDirectory windows;
        FakeSystemDirectory system;
        std::optional<std::u16string> pathExt;
        if (c.pathExt != nullptr) {
            pathExt = c.pathExt;
        }
        const LaunchInputs inputs{
            {std::u16string(u"\"") + c.folder + u"\"", pathExt, u""}, entries, windows.source(), system.source()};
        EXPECT_FALSE(planOpen(c.address, inputs, fs).ok());
    }
}

TEST(LaunchPlan, CmdGetsAConsoleWithoutAWindowOnlyWhenTheLauncherHasNoneToShare) {
    // Windows gives a console program started by a process without a console (zor-terminalw.exe)
    // a new console, with a window the user sees. cmd.exe is one; the system's rundll32.exe is a
    // GUI program, which gets no console at all, so it starts as it always has.
    struct Case {
        const char16_t* found;
        bool launcherHasConsole;
        bool consoleWithoutWindow;
    };
    const Case cases[] = {
        {u"C:\\bin\\rundll32.exe.bat", false, true}, {u"C:\\bin\\rundll32.exe.CMD", false, true},
        {u"C:\\bin\\rundll32.exe.bat", true, false}, {u"C:\\bin\\rundll32.exe", false, false},
        {u"C:\\bin\\rundll32.exe", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.found)) +
                     (c.launcherHasConsole ? " from a launcher with a console" : " from a launcher without one"));
        fakes::FakeFileSystem fs;
        fs.addFile(c.found, 1);
        const std::vector<std::u16string> entries{u"SystemRoot=D:\\Win"};
        FakeWindowsDirectory windows;
        FakeSystemDirectory system;
        LaunchInputs inputs{{u"C:\\bin", std::nullopt, u""}, entries, windows.source(), system.source()};
        inputs.launcherHasConsole = c.launcherHasConsole;
        const auto plan = planOpen(u"https://x/", inputs, fs);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(plan.value().consoleWithoutWindow, c.consoleWithoutWindow);
    }
}

TEST(LaunchPlan, ABatchFileFailsWithoutTheSystemDirectory) {
    fakes::FakeFileSystem fs;
    fs.addFile(u"C:\\bin\\rundll32.exe.cmd", 1);
    const std::vector<std::u16string> entries{u"SystemRoot=D:\\Win"};
    FakeWindowsDirectory windows;
    FakeSystemDirectory system;
    system.fails = true;
    const LaunchInputs inputs{{u"C:\\bin", std::nullopt, u""}, entries, windows.source(), system.source()};
    const auto plan = planOpen(u"https://x/", inputs, fs);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), "GetSystemDirectoryW: no");

    const LaunchInputs none{{u"C:\\bin", std::nullopt, u""}, entries, windows.source()};
    EXPECT_FALSE(planOpen(u"https://x/", none, fs).ok());
}

}  // namespace
}  // namespace zor
