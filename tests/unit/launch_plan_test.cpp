// Preparing the opener's child: located path, command line and environment together.
#include "core/launch_plan.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_file_system.h"

namespace zor {
namespace {

TEST(LaunchPlan, RunsTheLocatedFileWithTheBareNameOnItsCommandLine) {
    fakes::FakeFileSystem fs;
    fs.addFile(u"D:\\Win\\System32\\rundll32.exe", 1);
    const std::vector<std::u16string> entries{u"Path=D:\\Win\\System32", u"B=2"};
    const LaunchInputs inputs{{u"D:\\Win\\System32", std::nullopt, std::nullopt}, entries, u"D:\\Win"};
    const auto plan = planOpen(u"https://terminal.zor.example/", inputs, fs);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan.value().programPath, u"D:\\Win\\System32\\rundll32.exe");
    EXPECT_EQ(plan.value().commandLine, u"rundll32.exe url.dll,FileProtocolHandler https://terminal.zor.example/");
    constexpr char16_t block[] = u"B=2\0Path=D:\\Win\\System32\0SYSTEMROOT=D:\\Win\0";  // + the literal's NUL
    EXPECT_EQ(plan.value().environmentBlock, std::u16string(block, std::size(block)));
}

TEST(LaunchPlan, FailsWhenTheProgramCannotBeFound) {
    fakes::FakeFileSystem fs;
    const LaunchInputs inputs{{u"C:\\nowhere", std::nullopt, std::nullopt}, {}, u""};
    EXPECT_FALSE(planOpen(u"https://x/", inputs, fs).ok());
}

}  // namespace
}  // namespace zor
