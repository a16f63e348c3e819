// Preparing the opener's child: located path, command line and environment together.
#include "core/launch_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_file_system.h"

namespace zor {
namespace {

// A Windows directory that counts how often it is asked for, and fails when told to.
struct FakeWindowsDirectory {
    int asked = 0;
    bool fails = false;

    WindowsDirectory source() {
        return [this]() -> Result<std::u16string> {
            ++asked;
            if (fails) {
                return Result<std::u16string>::failure("GetSystemWindowsDirectoryW: no");
            }
            return std::u16string(u"D:\\Win");
        };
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

}  // namespace
}  // namespace zor
