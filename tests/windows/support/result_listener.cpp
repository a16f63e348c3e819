// Every test program that links the support library writes its result lines (result_lines.h) to
// the file the test bundle's driver names in ZOR_TEST_RESULTS, so that the driver learns each
// case's outcome without reading GoogleTest's XML. Registered before main runs: no program's
// entry point has to remember it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "result_lines.h"

namespace zor::test {
namespace {

// A failure's first lines: enough to see what went wrong in the driver's merged report; the
// program's own output and its XML keep the rest.
constexpr std::size_t kFailureLines = 12;

std::string firstLines(const std::string& text, std::size_t most) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < most; ++n) {
        at = text.find('\n', at);
        if (at == std::string::npos) {
            return text;
        }
        ++at;
    }
    return text.substr(0, at) + "[...]";
}

class ResultListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        wchar_t path[MAX_PATH + 1];
        const DWORD n = GetEnvironmentVariableW(kResultsVariable, path, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH) {
            return;
        }
        file_ = _wfopen(path, L"wb");
        if (file_ == nullptr) {
            std::fprintf(stderr, "result lines: cannot open %ls\n", path);
        }
    }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        const ::testing::TestResult& result = *info.result();
        ResultLine line;
        line.suite = info.test_suite_name();
        line.name = info.name();
        line.milliseconds = static_cast<std::uint64_t>(result.elapsed_time());
        if (result.Failed()) {
            line.status = ResultLine::Status::Failed;
            line.text = failureText(result);
        } else if (result.Skipped()) {
            line.status = ResultLine::Status::Skipped;
            for (int i = 0; i < result.total_part_count(); ++i) {
                if (const ::testing::TestPartResult& part = result.GetTestPartResult(i); part.skipped()) {
                    line.text = part.message();
                    break;
                }
            }
        }
        write(resultLine(line));
    }

    // A failure of the suite's own set-up or tear-down; then the cases that match the filter but
    // are not run (DISABLED_), as GoogleTest's report lists them.
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        adHocFailure(suite.ad_hoc_test_result(), suite.name(), "set-up or tear-down of the suite");
        for (int i = 0; i < suite.total_test_count(); ++i) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(i);
            if (info.is_reportable() && !info.should_run()) {
                ResultLine line;
                line.status = ResultLine::Status::Disabled;
                line.suite = info.test_suite_name();
                line.name = info.name();
                write(resultLine(line));
            }
        }
    }

    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        adHocFailure(unit.ad_hoc_test_result(), "NonTestSuiteFailure", "global set-up or tear-down");
        write(std::string(kResultsEnd) + "\n");
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

private:
    // A failure outside any case (a suite's or the program's set-up or tear-down) is a line of its
    // own, as GoogleTest's report has a case for it: its message must not be lost.
    void adHocFailure(const ::testing::TestResult& result, const char* suite, const char* name) {
        if (result.Failed()) {
            ResultLine line;
            line.status = ResultLine::Status::Failed;
            line.suite = suite;
            line.name = name;
            line.text = failureText(result);
            write(resultLine(line));
        }
    }

    static std::string failureText(const ::testing::TestResult& result) {
        std::string text;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.failed()) {
                if (!text.empty()) {
                    text += '\n';
                }
                text += location(part);
                text += part.message();
            }
        }
        return firstLines(text, kFailureLines);
    }

    static std::string location(const ::testing::TestPartResult& part) {
        if (part.file_name() == nullptr) {
            return {};
        }
        std::string out = part.file_name();
        if (part.line_number() >= 0) {
            out += ':';
            out += std::to_string(part.line_number());
        }
        out += '\n';
        return out;
    }

    // Each line reaches the file at once: a program that crashes later keeps the lines before.
    void write(const std::string& line) {
        if (file_ != nullptr) {
            std::fwrite(line.data(), 1, line.size(), file_);
            std::fflush(file_);
        }
    }

    std::FILE* file_ = nullptr;
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResultListener);
    return true;
}();

}  // namespace
}  // namespace zor::test
