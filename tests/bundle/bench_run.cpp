// The benchmark in the test bundle: scripts/bench's launcher/floor pairs (bench/bench.h), measured
// on the machine the bundle runs on, with the paths given at run time:
//   bench_run.exe RUNS LAUNCHER GUI_LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN [gtest flags]
// paths relative to the current folder or absolute. STANDIN is copied as rundll32.exe into a
// folder of its own, which goes first on PATH. The figures are reported, never asserted: the one
// test passes whenever the pairs could be run. They go to the output as a table, to the JUnit
// report as the test's properties, and to summary.md as lines "bench result: ...".
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench.h"
#include "entry.h"
#include "test_support.h"

namespace {

using zor::test::toUtf8;

int runs = 0;
std::wstring arguments[5];  // LAUNCHER GUI_LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN, as given

std::wstring absolute(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(n > 0 && n < full.size() ? n : 0);
    return full;
}

// What each case is, for the table and the report: the program and what its floor does.
struct Label {
    const char* summary;   // the summary's "case" column
    const char* property;  // the report's property names start with it
};
const Label kLabels[] = {{"zor-terminal.exe --version", "version"},
                         {"zor-terminal.exe, launch", "launch"},
                         {"zor-terminalw.exe, launch", "gui_launch"}};

std::string figure(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

TEST(Benchmark, LauncherAgainstItsFloors) {
    zor::test::TempDir standinDir;
    zor::bench::Programs programs;
    programs.launcher = absolute(arguments[0]);
    programs.guiLauncher = absolute(arguments[1]);
    programs.floorVersion = absolute(arguments[2]);
    programs.floorLaunch = absolute(arguments[3]);
    programs.standinDir = standinDir.path();
    for (const std::wstring* p :
         {&programs.launcher, &programs.guiLauncher, &programs.floorVersion, &programs.floorLaunch}) {
        ASSERT_TRUE(zor::test::fileExists(*p)) << "no program at " << toUtf8(*p);
    }
    const std::wstring standin = absolute(arguments[4]);
    ASSERT_TRUE(CopyFileW(standin.c_str(), (standinDir / L"rundll32.exe").c_str(), TRUE))
        << "cannot copy " << toUtf8(standin) << ": " << zor::test::systemMessage(GetLastError());

    std::vector<zor::bench::CaseResult> results;
    // Its run may take 4 minutes (tests/bundle/CMakeLists.txt); the measured rounds get at most
    // half of that, the rest goes to the warming rounds and the checks around them.
    const std::string error = zor::bench::measure(programs, runs, results, std::chrono::seconds(120));
    ASSERT_TRUE(error.empty()) << "the benchmark cannot run: " << error;
    ASSERT_EQ(results.size(), std::size(kLabels));

    std::printf("%-26s %-9s %10s %12s %10s\n", "case", "program", "min (ms)", "median (ms)", "max (ms)");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const zor::bench::Summary& l = results[i].launcher;
        const zor::bench::Summary& f = results[i].floor;
        std::printf("%-26s %-9s %10.2f %12.2f %10.2f\n", kLabels[i].summary, "launcher", l.min, l.median, l.max);
        std::printf("%-26s %-9s %10.2f %12.2f %10.2f\n", "", "floor", f.min, f.median, f.max);
        std::printf("%-26s %-9s %.3f (medians), difference %.2f ms\n", "", "ratio", l.median / f.median,
                    std::abs(l.median - f.median));
        const std::string p = kLabels[i].property;
        ::testing::Test::RecordProperty(p + "_launcher_median_ms", figure(l.median));
        ::testing::Test::RecordProperty(p + "_floor_median_ms", figure(f.median));
        ::testing::Test::RecordProperty(p + "_ratio", figure(l.median / f.median));
    }
    int fewest = runs;
    int most = 0;
    for (const zor::bench::CaseResult& r : results) {
        fewest = std::min(fewest, r.runs);
        most = std::max(most, r.runs);
    }
    if (fewest == runs) {
        std::printf("%d alternating runs of each program\n", runs);
    } else if (fewest == most) {
        std::printf("%d of %d alternating runs of each program (the time budget ended the rest)\n", fewest, runs);
    } else {
        std::printf("%d to %d of %d alternating runs of each program (the time budget ended the rest)\n", fewest, most,
                    runs);
    }
    ::testing::Test::RecordProperty("runs", fewest);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const zor::bench::Summary& l = results[i].launcher;
        const zor::bench::Summary& f = results[i].floor;
        std::printf("bench result: %s | %s | %s | %s | %s | %s | %s | %d\n", kLabels[i].summary, figure(l.min).c_str(),
                    figure(l.median).c_str(), figure(l.max).c_str(), figure(f.min).c_str(), figure(f.median).c_str(),
                    figure(f.max).c_str(), results[i].runs);
    }
    std::fflush(stdout);
}

// RUNS: a whole number from 1 to ten thousand, nothing else.
bool parseRuns(const wchar_t* text) {
    if (*text < L'0' || *text > L'9') {
        return false;
    }
    wchar_t* end = nullptr;
    errno = 0;
    const long value = std::wcstol(text, &end, 10);
    if (*end != L'\0' || errno != 0 || value < 1 || value > 10000) {
        return false;
    }
    runs = static_cast<int>(value);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const auto setup = [](wchar_t** args, int) {
        if (!parseRuns(args[0])) {
            return false;
        }
        for (int i = 0; i < 5; ++i) {
            arguments[i] = args[1 + i];
        }
        return true;
    };
    return zor::test::runTests(
        argc, argv,
        {"bench_run.exe RUNS LAUNCHER GUI_LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN [gtest flags]", 6, 6, setup, {}});
}
