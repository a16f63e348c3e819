// The benchmark's measurement, shared by scripts/bench's driver (driver.cpp) and the test bundle's
// benchmark run (tests/bundle/bench_run.cpp): each launcher/floor pair started alternately from
// this process, each start timed to its exit with QueryPerformanceCounter. Starting every run from
// one process keeps a fresh process's own start-up out of the figures (seconds under Wine).
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace zor::bench {

// The programs, every path absolute: the floors are started by their paths, the stand-in
// rundll32.exe is found by the launcher on PATH.
struct Programs {
    std::wstring launcher;      // zor-terminal.exe
    std::wstring guiLauncher;   // zor-terminalw.exe
    std::wstring floorVersion;  // writes the --version text in one call
    std::wstring floorLaunch;   // starts the stand-in by its path (ZOR_BENCH_STANDIN) and waits
    std::wstring standinDir;    // holds the stand-in, named rundll32.exe
};

// The least, middle and greatest of a side's times, in milliseconds.
struct Summary {
    double min = 0;
    double median = 0;
    double max = 0;
};

struct CaseResult {
    std::string name;
    Summary launcher;
    Summary floor;
    int runs = 0;  // measured rounds: fewer than asked when the time budget ran out
};

struct Outcome {
    double ms = 0;
    std::string output;
    std::string error;  // why the start failed or the program did not succeed; empty when it did
};

inline std::string utf8(const std::wstring& w) {
    if (w.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Owns one handle: closed when it goes out of scope, whichever way run() returns.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }
    [[nodiscard]] HANDLE get() const { return h_; }
    HANDLE* out() {
        reset();
        return &h_;
    }
    void reset() {
        if (h_ != nullptr) {
            CloseHandle(h_);
            h_ = nullptr;
        }
    }

private:
    HANDLE h_ = nullptr;
};

// Runs `program` with `arguments` and the null device as its standard handles, or a pipe for
// standard output when `capture` is set.
inline Outcome run(const std::wstring& program, const std::wstring& arguments, bool capture) {
    Outcome outcome;
    // The null device, inheritable, opened once for every run of the process.
    static const OwnedHandle nul([] {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                           0, nullptr);
    }());
    if (nul.get() == nullptr) {
        outcome.error = "cannot open the null device";
        return outcome;
    }
    OwnedHandle readEnd;
    OwnedHandle writeEnd;
    if (capture) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE read = nullptr;
        if (!CreatePipe(&read, writeEnd.out(), &sa, 1 << 16)) {
            outcome.error = "cannot make a pipe: error " + std::to_string(GetLastError());
            return outcome;
        }
        *readEnd.out() = read;
        SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    }
    std::wstring line = L"\"" + program + L"\"" + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = capture ? writeEnd.get() : nul.get();
    si.hStdError = nul.get();
    PROCESS_INFORMATION pi{};
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        outcome.error = "cannot start " + utf8(program) + ": error " + std::to_string(GetLastError());
        return outcome;
    }
    const OwnedHandle process(pi.hProcess);
    const OwnedHandle thread(pi.hThread);
    // Only the child holds the pipe's write end now, so reading ends when the child does.
    writeEnd.reset();
    if (capture) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            outcome.output.append(buffer, n);
        }
    }
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
        outcome.error = "cannot wait for " + utf8(program) + ": error " + std::to_string(GetLastError());
        return outcome;
    }
    QueryPerformanceCounter(&end);
    outcome.ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.get(), &code)) {
        outcome.error = "cannot read the exit code of " + utf8(program) + ": error " + std::to_string(GetLastError());
        return outcome;
    }
    if (code != 0) {
        outcome.error = utf8(program + arguments) + " exited with " + std::to_string(code);
    }
    return outcome;
}

inline Summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return {v.front(), v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2, v.back()};
}

// The stand-in comes first on PATH, where the launcher's search finds it; the launch floor finds it
// by its path in ZOR_BENCH_STANDIN.
inline void prepareEnvironment(const Programs& p) {
    std::wstring path = p.standinDir;
    std::vector<wchar_t> inherited(32767);
    if (const DWORD n = GetEnvironmentVariableW(L"PATH", inherited.data(), 32767); n > 0 && n < 32767) {
        path.append(L";").append(inherited.data(), n);
    }
    SetEnvironmentVariableW(L"PATH", path.c_str());
    SetEnvironmentVariableW(L"ZOR_BENCH_STANDIN", (p.standinDir + L"\\rundll32.exe").c_str());
}

// A case stops early only after this many measured rounds: fewer would give no median worth
// reading.
constexpr int kMinimumRuns = 10;

// Checks that the version floor writes what the launcher writes, then measures the three pairs,
// RUNS alternating rounds each after a few unmeasured ones. With a BUDGET, a case whose rounds have
// taken a third of it stops once it has kMinimumRuns, and says so: on a machine busy with other
// work every start is slower, and a benchmark that ran into its run's time limit would fail for
// that alone, though it asserts nothing. Empty error on success.
inline std::string measure(const Programs& p, int runs, std::vector<CaseResult>& results,
                           std::chrono::seconds budget = std::chrono::seconds(0)) {
    prepareEnvironment(p);
    const Outcome a = run(p.launcher, L" --version", true);
    const Outcome b = run(p.floorVersion, L"", true);
    if (!a.error.empty() || !b.error.empty()) {
        return a.error.empty() ? b.error : a.error;
    }
    if (a.output != b.output || a.output.empty()) {
        return "the version floor writes other text than the launcher";
    }
    struct Case {
        const char* name;
        const std::wstring& launcher;
        const wchar_t* launcherArguments;
        const std::wstring& floor;
    };
    const Case cases[] = {{"--version", p.launcher, L" --version", p.floorVersion},
                          {"launch, no arguments", p.launcher, L"", p.floorLaunch},
                          {"GUI, no arguments", p.guiLauncher, L"", p.floorLaunch}};
    // Under Wine a start of a program now and then fails for Wine's own reasons (its loader ends
    // the new process before its start-up finishes), and a launch whose start of rundll32.exe
    // failed so ends with status 1. These rounds measure; what the launcher answers is the
    // end-to-end tests' to check. So under Wine only, a round that failed is run again, at most
    // twice a case, each time said as "retried under Wine:"; on Windows any failure ends the run.
    static const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    for (const Case& c : cases) {
        std::vector<double> launcherTimes;
        std::vector<double> floorTimes;
        int retries = 0;
        const auto started = std::chrono::steady_clock::now();
        // A few unmeasured rounds first, so file caches and the loader are warm for both.
        for (int i = 0; i < runs + 5; ++i) {
            const int measured = static_cast<int>(launcherTimes.size());
            if (budget.count() > 0 && measured >= kMinimumRuns &&
                std::chrono::steady_clock::now() - started > budget / 3) {
                std::printf("the time budget: %s stopped after %d of %d rounds (a third of %lld s spent)\n", c.name,
                            measured, runs, static_cast<long long>(budget.count()));
                std::fflush(stdout);
                break;
            }
            // Alternate which goes first, so neither always follows the other.
            const bool launcherFirst = i % 2 == 0;
            const Outcome first =
                run(launcherFirst ? c.launcher : c.floor, launcherFirst ? c.launcherArguments : L"", false);
            const Outcome second =
                run(launcherFirst ? c.floor : c.launcher, launcherFirst ? L"" : c.launcherArguments, false);
            if (!first.error.empty() || !second.error.empty()) {
                const std::string& error = first.error.empty() ? second.error : first.error;
                if (!underWine || retries == 2) {
                    return error;
                }
                ++retries;
                std::printf("retried under Wine: starting the round of %s again: %s\n", c.name, error.c_str());
                std::fflush(stdout);
                --i;
                continue;
            }
            if (i >= 5) {
                launcherTimes.push_back(launcherFirst ? first.ms : second.ms);
                floorTimes.push_back(launcherFirst ? second.ms : first.ms);
            }
        }
        results.push_back(
            {c.name, summarize(launcherTimes), summarize(floorTimes), static_cast<int>(launcherTimes.size())});
    }
    return {};
}

}  // namespace zor::bench
