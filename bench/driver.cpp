// Benchmark driver for scripts/bench: runs inside one Wine session and starts the launcher and its
// floor programs alternately (bench.h). Prints the least, median and greatest time of each side,
// the ratio of the medians, and whether the spread of the times is larger than the difference
// between the sides.
// The GUI program, zor-terminalw.exe, is timed on its success path only, against the same floor:
// its other paths wait for a user to close a message box.
//   driver.exe RUNS LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN_DIR GUI_LAUNCHER
#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench.h"

namespace {

// Reads RUNS: a whole number from 1 to a million, nothing else.
bool parseRuns(const wchar_t* text, int& runs) {
    if (*text < L'0' || *text > L'9') {
        return false;
    }
    wchar_t* end = nullptr;
    errno = 0;
    const long value = std::wcstol(text, &end, 10);
    if (*end != L'\0' || errno != 0 || value < 1 || value > 1000000) {
        return false;
    }
    runs = static_cast<int>(value);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int runs = 0;
    if (argc != 7 || !parseRuns(argv[1], runs)) {
        std::fprintf(stderr, "usage: driver RUNS LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN_DIR GUI_LAUNCHER\n");
        return 2;
    }
    const zor::bench::Programs programs{argv[2], argv[6], argv[3], argv[4], argv[5]};
    std::vector<zor::bench::CaseResult> results;
    if (const std::string error = zor::bench::measure(programs, runs, results); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    std::printf("%-22s %-9s %10s %12s %10s\n", "case", "program", "min (ms)", "median (ms)", "max (ms)");
    for (const zor::bench::CaseResult& c : results) {
        const zor::bench::Summary& l = c.launcher;
        const zor::bench::Summary& f = c.floor;
        std::printf("%-22s %-9s %10.2f %12.2f %10.2f\n", c.name.c_str(), "launcher", l.min, l.median, l.max);
        std::printf("%-22s %-9s %10.2f %12.2f %10.2f\n", "", "floor", f.min, f.median, f.max);
        const double difference = std::abs(l.median - f.median);
        const double spread = std::min(l.max - l.min, f.max - f.min);
        std::printf("%-22s %-9s %.3f (medians), difference %.2f ms\n", "", "ratio", l.median / f.median, difference);
        if (spread > difference) {
            // The usual case under Wine: one process start varies by far more than the launcher's
            // own work costs, so the ratio is noise, not a measurement of the launcher.
            std::printf("%-22s the spread (max - min) of each side, at least %.2f ms, is larger than the difference\n",
                        "", spread);
        } else {
            std::printf("%-22s the difference is larger than the spread (max - min) of the narrower side, %.2f ms\n",
                        "", spread);
        }
    }
    std::printf("%d alternating runs of each program\n", runs);
    return 0;
}
