// Benchmark driver: runs inside one Wine session and starts the launcher and its floor programs
// alternately, timing each start-to-exit with QueryPerformanceCounter. Starting every run from
// here keeps Wine's own start-up (seconds) out of the figures. Prints the least, median and
// greatest time of each side, the ratio of the medians, and whether the spread of the times is
// larger than the difference between the sides.
// The GUI program, zor-terminalw.exe, is timed on its success path only, against the same floor:
// its other paths wait for a user to close a message box.
//   driver.exe RUNS LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN_DIR GUI_LAUNCHER
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Outcome {
    double ms = 0;
    std::string output;
};

HANDLE nullDevice() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                       nullptr);
}

// Runs `program` with `arguments` and the null device as its standard handles, or a pipe for
// standard output when `capture` is set. Ends the benchmark when the program fails.
Outcome run(const std::wstring& program, const std::wstring& arguments, bool capture) {
    static const HANDLE nul = nullDevice();
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nul;
    if (capture) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        CreatePipe(&readEnd, &writeEnd, &sa, 1 << 16);
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    }
    std::wstring line = L"\"" + program + L"\"" + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = writeEnd;
    si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "cannot start %ls: error %lu\n", program.c_str(), GetLastError());
        std::exit(2);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (code != 0) {
        std::fprintf(stderr, "%ls%ls exited with %lu\n", program.c_str(), arguments.c_str(), code);
        std::exit(2);
    }
    Outcome outcome;
    outcome.ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    if (capture) {
        CloseHandle(writeEnd);
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            outcome.output.append(buffer, n);
        }
        CloseHandle(readEnd);
    }
    return outcome;
}

// The least, middle and greatest of a side's times.
struct Summary {
    double min = 0;
    double median = 0;
    double max = 0;
};

Summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return {v.front(), v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2, v.back()};
}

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

struct Case {
    const char* name;
    std::wstring launcher;
    std::wstring launcherArguments;
    std::wstring floor;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int runs = 0;
    if (argc != 7 || !parseRuns(argv[1], runs)) {
        std::fprintf(stderr, "usage: driver RUNS LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN_DIR GUI_LAUNCHER\n");
        return 2;
    }
    // The stand-in comes first on PATH, where the launcher's search finds it; the floor starts
    // it by its path.
    std::wstring path = argv[5];
    wchar_t inherited[32767];
    if (const DWORD n = GetEnvironmentVariableW(L"PATH", inherited, 32767); n > 0 && n < 32767) {
        path.append(L";").append(inherited);
    }
    SetEnvironmentVariableW(L"PATH", path.c_str());

    const Case cases[] = {{"--version", argv[2], L" --version", argv[3]},
                          {"launch, no arguments", argv[2], L"", argv[4]},
                          {"GUI, no arguments", argv[6], L"", argv[4]}};
    const Outcome a = run(cases[0].launcher, cases[0].launcherArguments, true);
    const Outcome b = run(cases[0].floor, L"", true);
    if (a.output != b.output || a.output.empty()) {
        std::fprintf(stderr, "the version floor writes other text than the launcher\n");
        return 2;
    }

    std::printf("%-22s %-9s %10s %12s %10s\n", "case", "program", "min (ms)", "median (ms)", "max (ms)");
    for (const Case& c : cases) {
        std::vector<double> launcherTimes;
        std::vector<double> floorTimes;
        // A few unmeasured rounds first, so file caches and Wine's loader are warm for both.
        for (int i = 0; i < runs + 5; ++i) {
            // Alternate which goes first, so neither always follows the other.
            const bool launcherFirst = i % 2 == 0;
            const double first =
                run(launcherFirst ? c.launcher : c.floor, launcherFirst ? c.launcherArguments : L"", false).ms;
            const double second =
                run(launcherFirst ? c.floor : c.launcher, launcherFirst ? L"" : c.launcherArguments, false).ms;
            if (i >= 5) {
                launcherTimes.push_back(launcherFirst ? first : second);
                floorTimes.push_back(launcherFirst ? second : first);
            }
        }
        const Summary l = summarize(launcherTimes);
        const Summary f = summarize(floorTimes);
        std::printf("%-22s %-9s %10.2f %12.2f %10.2f\n", c.name, "launcher", l.min, l.median, l.max);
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
