// Benchmark driver: runs inside one Wine session and starts the launcher and its floor programs
// alternately, timing each start-to-exit with QueryPerformanceCounter. Starting every run from
// here keeps Wine's own start-up (seconds) out of the figures.
//   driver.exe RUNS LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN_DIR
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Case {
    const char* name;
    std::wstring launcherArguments;
    std::wstring floor;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: driver RUNS LAUNCHER FLOOR_VERSION FLOOR_LAUNCH STANDIN_DIR\n");
        return 2;
    }
    const int runs = std::max(1, _wtoi(argv[1]));
    const std::wstring launcher = argv[2];
    // The stand-in comes first on PATH, where the launcher's search finds it; the floor starts
    // it by its path.
    std::wstring path = argv[5];
    wchar_t inherited[32767];
    if (const DWORD n = GetEnvironmentVariableW(L"PATH", inherited, 32767); n > 0 && n < 32767) {
        path.append(L";").append(inherited);
    }
    SetEnvironmentVariableW(L"PATH", path.c_str());

    const Case cases[] = {{"--version", L" --version", argv[3]}, {"launch, no arguments", L"", argv[4]}};
    const Outcome a = run(launcher, cases[0].launcherArguments, true);
    const Outcome b = run(cases[0].floor, L"", true);
    if (a.output != b.output || a.output.empty()) {
        std::fprintf(stderr, "the version floor writes other text than the launcher\n");
        return 2;
    }

    std::printf("%-22s %14s %14s %8s\n", "case", "launcher (ms)", "floor (ms)", "ratio");
    for (const Case& c : cases) {
        std::vector<double> launcherTimes;
        std::vector<double> floorTimes;
        // A few unmeasured rounds first, so file caches and Wine's loader are warm for both.
        for (int i = 0; i < runs + 5; ++i) {
            // Alternate which goes first, so neither always follows the other.
            const bool launcherFirst = i % 2 == 0;
            const double first =
                run(launcherFirst ? launcher : c.floor, launcherFirst ? c.launcherArguments : L"", false).ms;
            const double second =
                run(launcherFirst ? c.floor : launcher, launcherFirst ? L"" : c.launcherArguments, false).ms;
            if (i >= 5) {
                launcherTimes.push_back(launcherFirst ? first : second);
                floorTimes.push_back(launcherFirst ? second : first);
            }
        }
        const double l = median(launcherTimes);
        const double f = median(floorTimes);
        std::printf("%-22s %14.2f %14.2f %8.3f\n", c.name, l, f, l / f);
    }
    std::printf("medians of %d alternating runs each\n", runs);
    return 0;
}
