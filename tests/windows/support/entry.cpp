// Compiled into each test program (the support library's interface sources), with the program's
// own ZOR_TEST_ELEVATED: the filter of its cases that need an elevated token.
#include "entry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "gtest_filter.h"
#include "test_support.h"
#include "win32/unique_handle.h"

#ifndef ZOR_TEST_ELEVATED
#define ZOR_TEST_ELEVATED ""
#endif

namespace zor::test {
namespace {

bool ascii(std::wstring_view text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

std::wstring fullPath(const std::wstring& path) {
    std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD n =
        full.empty() ? 0 : GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(n < full.size() ? n : 0);
    return full.empty() ? path : full;
}

// A folder for files a narrow call must open: the user's temporary folder, or the system's when
// no ASCII path names the user's (a user name beyond ASCII on a volume without 8.3 names).
std::wstring asciiTemporaryFolder() {
    for (const std::wstring& base : temporaryFolders()) {
        const std::wstring folder = ascii(base) ? base : shortPath(base);
        if (!folder.empty() && ascii(folder)) {
            return folder;
        }
    }
    return {};
}

// GoogleTest opens its XML report with the C runtime's narrow fopen, in the ANSI code page, from
// the UTF-8 it made of the wide command line: a report path with a letter beyond ASCII (the
// bundle's folder, a user's name) would get no report. Such a report is written to an ASCII path
// in the temporary folder and moved into place at the end. This is the programs' one fix for it:
// it holds on every Windows 10 and under Wine, where a manifest's UTF-8 code page would need
// Windows 10 1903 and a driver's ASCII folder would help only the driver's runs.
class ReportPath {
public:
    // Rewrites ARGV's --gtest_output=xml:PATH in place when PATH needs it; false when it needs it
    // and no ASCII folder is there.
    bool redirect(int argc, wchar_t** argv) {
        const std::wstring flag = L"--gtest_output=xml:";
        for (int i = 1; i < argc; ++i) {
            const std::wstring arg = argv[i];
            if (arg.rfind(flag, 0) != 0 || ascii(arg)) {
                continue;
            }
            wanted_ = fullPath(arg.substr(flag.size()));
            if (!wanted_.empty() && (wanted_.back() == L'\\' || wanted_.back() == L'/')) {
                // GoogleTest's own name for a report in a folder: the program's.
                std::wstring self = argv[0];
                self = self.substr(self.find_last_of(L"\\/") + 1);
                if (self.size() > 4 && _wcsicmp(self.c_str() + self.size() - 4, L".exe") == 0) {
                    self.resize(self.size() - 4);
                }
                wanted_ += self + L".xml";
            }
            const std::wstring folder = asciiTemporaryFolder();
            if (folder.empty()) {
                std::fprintf(stderr, "cannot write the report %s: no ASCII path names a temporary folder\n",
                             toUtf8(wanted_).c_str());
                return false;
            }
            temporary_ = folder + L"zor-test-report-" + std::to_wstring(GetCurrentProcessId()) + L".xml";
            argument_ = flag + temporary_;
            argv[i] = argument_.data();
        }
        return true;
    }
    // Puts the report where it was asked for; false when that failed.
    [[nodiscard]] bool finish() const {
        if (wanted_.empty()) {
            return true;
        }
        if (MoveFileExW(temporary_.c_str(), wanted_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            return true;
        }
        const DWORD error = GetLastError();
        std::fprintf(stderr, "cannot move the report %s to %s: error %lu\n", toUtf8(temporary_).c_str(),
                     toUtf8(wanted_).c_str(), error);
        return false;
    }

private:
    std::wstring wanted_;
    std::wstring temporary_;
    std::wstring argument_;
};

}  // namespace

int runTests(int argc, wchar_t** argv, const Program& program) {
    // The DLLs the programs delay-load (msi, wintrust, userenv; see cmake/DelayImport.cmake) are
    // loaded at their first call, and must then come from System32, never from the program's
    // own folder.
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "SetDefaultDllDirectories failed: error %lu\n", error);
        return 1;
    }
    ReportPath report;
    if (!report.redirect(argc, argv)) {
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!program.leftOut.empty()) {
        std::string filter = GTEST_FLAG_GET(filter);
        filter += filter.find('-') == std::string::npos ? "-" : ":";
        GTEST_FLAG_SET(filter, filter + std::string(program.leftOut));
    }
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const int count = argc - 1;
    if (count < program.fewest || count > program.most || (program.setup && !program.setup(argv + 1, count))) {
        std::fprintf(stderr, "usage: %s\n", program.usage);
        return 2;
    }
    const int status = RUN_ALL_TESTS();
    if (const unsigned retries = wineStartRetries; retries > 0) {
        std::printf("retried under Wine: %u program start(s) in all\n", retries);
    }
    return report.finish() ? status : 1;
}

bool elevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return false;
    }
    const win32::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

std::string skipUnlessElevated() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info == nullptr ? "" : std::string(info->test_suite_name()) + "." + info->name();
    const std::string_view declared = ZOR_TEST_ELEVATED;
    if (declared.empty() || !filterMatches(declared, name)) {
        ADD_FAILURE() << name << " needs an elevated token, but its run's ELEVATED filter (zor_windows_test in "
                      << "CMake) is \"" << declared << "\", which leaves it out: without elevation the bundle's "
                      << "driver would run it; add it to the filter";
    }
    if (elevated()) {
        return {};
    }
    if (underWine()) {
        return "not elevated: this Wine gives programs a limited token (Wine 10 does, Wine 8 an elevated one), so "
               "the run's ELEVATED cases (" +
               std::string(declared) + ") run on Windows, from an elevated Command Prompt";
    }
    return "not elevated: the run's ELEVATED cases (" + std::string(declared) +
           ") need an elevated Command Prompt to run";
}

}  // namespace zor::test
